#pragma once
// Sticks (the line between two tracers) and angles (at a vertex tracer, between the directions to
// two other tracers). They refer to tracers or fix points that they do not own; removing such a
// tracer removes them first (HasRelation). While a tracer is not set, the range is 0 .. -1, no
// frame is valid and HasRelation answers false for it. Ownership and threads: see kvdobject.h.
#include "kvddata/kvdobject.h"

class KVDDATA_API cStick : public cKvdObject {
public:
    explicit cStick(cKvdData* parent);
    ~cStick() override;

    const char* GetTypeName() const override;
    // The later of the two number begins / the earlier of the two number ends.
    int32_t GetNumberBegin() const override;
    int32_t GetNumberEnd() const override;
    bool IsValidNumber(int32_t frame) const override;
    bool IsValid() const override;
    bool HasRelation(const cKvdObject* other) const override;
    bool Load(KvdTextReader& stream) override;
    bool Save(KvdTextWriter& stream) const override;
    bool Recalculate() override;
    // Adds the fifteen items.
    bool Initialize() override;

    cTracer* GetTracer1() const { return m_tracer1; }
    void SetTracer1(cTracer* tracer) { m_tracer1 = tracer; }
    cTracer* GetTracer2() const { return m_tracer2; }
    void SetTracer2(cTracer* tracer) { m_tracer2 = tracer; }

protected:
    bool Parse(const char* key, const char* value) override;

private:
    cTracer* m_tracer1 = nullptr;
    cTracer* m_tracer2 = nullptr;
};

class KVDDATA_API cAngle : public cKvdObject {
public:
    explicit cAngle(cKvdData* parent);
    ~cAngle() override;

    const char* GetTypeName() const override;
    int32_t GetNumberBegin() const override;
    int32_t GetNumberEnd() const override;
    bool IsValidNumber(int32_t frame) const override;
    bool IsValid() const override;
    bool HasRelation(const cKvdObject* other) const override;
    bool Load(KvdTextReader& stream) override;
    bool Save(KvdTextWriter& stream) const override;
    bool Recalculate() override;
    // Adds the four items.
    bool Initialize() override;

    // Tracer0 is the vertex.
    cTracer* GetTracer0() const { return m_tracer0; }
    void SetTracer0(cTracer* tracer) { m_tracer0 = tracer; }
    cTracer* GetTracer1() const { return m_tracer1; }
    void SetTracer1(cTracer* tracer) { m_tracer1 = tracer; }
    cTracer* GetTracer2() const { return m_tracer2; }
    void SetTracer2(cTracer* tracer) { m_tracer2 = tracer; }

protected:
    bool Parse(const char* key, const char* value) override;

private:
    cTracer* m_tracer0 = nullptr;
    cTracer* m_tracer1 = nullptr;
    cTracer* m_tracer2 = nullptr;
};
