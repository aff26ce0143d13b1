/*
 * Holds a graph's stored state: its name, its axis range and its place in the parent data set's
 * graph list. The constructor appends the graph to that list, and Remove takes it out. MoveUp and
 * MoveDown find the graph by pointer and swap it with a neighbour. A graph with no parent only
 * keeps its own fields.
 */
#include "kvddata/graph.h"

#include <algorithm>
#include <cmath>

#include "kvddata/fileformat.h"
#include "kvddata/kvddata.h"

cKvdGraph::cKvdGraph(cKvdData* parent)
    : m_parent(parent), m_minimum(KVD_VALUE_NAN), m_maximum(KVD_VALUE_NAN)
{
    if (m_parent)
        m_parent->m_graphs.push_back(this);
}

cKvdGraph::~cKvdGraph() = default;

void cKvdGraph::SetName(const char* name)
{
    // The name is cut to kNameBytes - 1 bytes in the files' code page, never splitting a
    // character.
    m_name = kvd::cutText(name ? name : "", kvd::kNameBytes);
}

void cKvdGraph::GetRange(double* minimum, double* maximum) const
{
    if (minimum)
        *minimum = m_minimum;
    if (maximum)
        *maximum = m_maximum;
}

void cKvdGraph::SetRange(double minimum, double maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
}

bool cKvdGraph::SetProperty(const char* key, const char* value)
{
    return Parse(key, value);
}

bool cKvdGraph::Parse(const char* key, const char* value)
{
    if (!key)
        return false;
    const std::string_view text = value ? value : "";
    if (kvd::keyIs(key, "Name"))
        SetName(std::string(text).c_str());
    else if (kvd::keyIs(key, "Min"))
        m_minimum = kvd::readReal(text);
    else if (kvd::keyIs(key, "Max"))
        m_maximum = kvd::readReal(text);
    else
        return false;
    return true;
}

void cKvdGraph::MoveUp()
{
    if (!m_parent)
        return;
    cKvdGraphList& list = m_parent->m_graphs;
    auto it = std::find(list.begin(), list.end(), this);
    if (it != list.end() && it != list.begin())
        std::iter_swap(it, it - 1);
}

void cKvdGraph::MoveDown()
{
    if (!m_parent)
        return;
    cKvdGraphList& list = m_parent->m_graphs;
    auto it = std::find(list.begin(), list.end(), this);
    if (it != list.end() && it + 1 != list.end())
        std::iter_swap(it, it + 1);
}

bool cKvdGraph::Remove()
{
    if (m_parent) {
        cKvdGraphList& list = m_parent->m_graphs;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    // The observer hears of the graph before its memory is freed; the graph must not be touched
    // after Remove returns.
    cKvdData::NotifyDeletion(this);
    delete this;
    return true;
}
