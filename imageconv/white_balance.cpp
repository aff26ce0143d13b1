/*
 * Keeps red, green and blue gains for the correction tables. When enabled, BuildTables uses the
 * stored gains and the two extra values; when disabled, it uses unit gains and zero extras, and
 * the stored gains are kept for the next Enable.
 */
#include "imageconv/image_converter.h"

void cWhiteBalanceCorrectionBase::Enable()
{
    m_enabled = true;
    BuildTables(m_red, m_green, m_blue, m_extra1, m_extra2);
}

void cWhiteBalanceCorrectionBase::Disable()
{
    m_enabled = false;
    BuildTables(1.0, 1.0, 1.0, 0.0, 0.0);
}

void cWhiteBalanceCorrectionBase::GetGains(double& red, double& green, double& blue)
{
    red = m_red;
    green = m_green;
    blue = m_blue;
}

void cWhiteBalanceCorrectionBase::SetGains(double red, double green, double blue)
{
    // Unchanged gains skip the table rebuild. New gains only reach the tables at once while
    // enabled; otherwise Enable applies them later.
    if (red == m_red && green == m_green && blue == m_blue)
        return;
    m_red = red;
    m_green = green;
    m_blue = blue;
    if (m_enabled)
        BuildTables(m_red, m_green, m_blue, m_extra1, m_extra2);
}
