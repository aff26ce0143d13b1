#pragma once
// Tracers (a point followed frame by frame) and fix points (one point for every frame).
// Positions are picture pixels as doubles, X to the right and Y downwards. A tracer's range
// number begin .. number end lies in 0 .. frame count - 1 after every setter (a new tracer of a
// data set without frames has the empty range 0 .. -1), and its per-frame arrays have frame count
// entries once Initialize succeeded; every per-frame access outside them is refused.
// Ownership and threads: see kvdobject.h.
#include <cstdint>
#include <vector>

#include "kvddata/kvdobject.h"

class KVDDATA_API cTracer : public cKvdObject {
public:
    static const uint32_t StateNormal;
    static const uint32_t StateSelect;
    static const uint32_t StateActive;

    explicit cTracer(cKvdData* parent);
    ~cTracer() override;

    const char* GetTypeName() const override;
    int32_t GetNumberBegin() const override { return m_numberBegin; }
    int32_t GetNumberEnd() const override { return m_numberEnd; }
    // In the range and flag > 0.
    bool IsValidNumber(int32_t frame) const override;
    bool IsValid() const override;
    bool HasRelation(const cKvdObject* other) const override;
    bool Load(KvdTextReader& stream) override;
    bool Save(KvdTextWriter& stream) const override;
    bool Recalculate() override;
    // Allocates the per-frame arrays (no frame has a position) and adds the twelve items. False
    // for a data set without frames or when the storage ceiling or memory does not allow it.
    // A second call keeps what the first made.
    bool Initialize() override;

    // Clamped to 0 .. frame count - 1; the other end is pushed along.
    virtual void SetNumberBegin(int32_t frame);
    virtual void SetNumberEnd(int32_t frame);
    virtual cKvdRegion* GetRegion() const { return m_region; }
    virtual bool SetRegion(cKvdRegion* region);
    // The position of a valid frame; false (outputs untouched) otherwise.
    virtual bool GetPosition(int32_t frame, double* x, double* y) const;
    // Stores a position in the range (rounded down unless sub-pixel is on) and marks the frame.
    virtual bool SetPosition(int32_t frame, double x, double y);
    // The frame's position, else the nearest earlier one down to number begin, else the nearest
    // later one up to number end; (0, 0) and false when there is none.
    virtual bool GetPositionForce(int32_t frame, double& x, double& y) const;
    // The flag of a valid frame, else -1.
    virtual int32_t GetFlag(int32_t frame) const;
    // Stores any value for a frame in the range; nothing otherwise.
    virtual void SetFlag(int32_t frame, int32_t flag);
    // (x, y) lies strictly inside the marker square around the frame's position.
    virtual bool HitTest(int32_t frame, double x, double y) const;
    // Keeps frames first .. last (called by cKvdData::Trim after it set the new frame count): the
    // range moves down by first, the arrays and items move with it; a tracer outside first .. last
    // removes itself (and what depends on it). Answers Recalculate's or Remove's result.
    virtual bool Trim(int32_t first, int32_t last);
    virtual bool IsSelected() const { return (m_state & StateSelect) != 0; }
    virtual bool IsActive() const { return (m_state & StateActive) != 0; }
    virtual void Select() { m_state |= StateSelect; }
    virtual void Deselect() { m_state &= ~StateSelect; }
    virtual void Activate() { m_state |= StateActive; }
    virtual void Deactivate() { m_state &= ~StateActive; }
    // To the front (drawn first) / the back (drawn last) of the data set's object list.
    virtual void MoveOderForward();
    virtual void MoveOderBackward();

    void Lock() { m_locked = true; }
    void Unlock() { m_locked = false; }
    bool IsLocked() const { return m_locked; }
    bool GetSubpixelFlag() const { return m_subpixel; }
    void SetSubpixelFlag(bool subpixel) { m_subpixel = subpixel; }
    int32_t GetSize() const { return m_size; }
    // Clamped to 1 .. 255.
    void SetSize(int32_t size);
    int32_t GetScanRadius() const { return m_scanRadius; }
    void SetScanRadius(int32_t radius);
    double GetCutoffPoint() const { return m_cutoffPoint; }
    // Clamped to 0 .. 1; NaN stores 0.
    void SetCutoffPoint(double cutoff);
    void GetROISize(int32_t& width, int32_t& height) const;
    // Negative values store 0.
    void SetROISize(int32_t width, int32_t height);

protected:
    bool Parse(const char* key, const char* value) override;
    void RefitFrames(uint32_t first, uint32_t count) override;
    uint64_t CellsPerFrame() const override;
    // The range rule shared with fix points: moves the range down by first and cuts it to the
    // frame count.
    void ShiftRange(int32_t first);
    bool HasArrays() const { return m_allocated; }

    int32_t m_numberBegin = 0;
    int32_t m_numberEnd = 0;
    int32_t m_size = 20;
    int32_t m_scanRadius = 10;
    double m_cutoffPoint = 0.5;
    bool m_locked = false;
    bool m_subpixel = true;

private:
    friend class cKvdData;
    bool InRange(int32_t frame) const;
    bool InArrays(int32_t frame) const;

    std::vector<double> m_x;
    std::vector<double> m_y;
    std::vector<int32_t> m_flags;
    bool m_allocated = false;
    cKvdRegion* m_region = nullptr;
    uint32_t m_state = 0;
    int32_t m_roiWidth = 10;
    int32_t m_roiHeight = 10;
};

class KVDDATA_API cFixPoint : public cTracer {
public:
    explicit cFixPoint(cKvdData* parent);
    ~cFixPoint() override;

    const char* GetTypeName() const override;
    // In the range (no flags).
    bool IsValidNumber(int32_t frame) const override;
    // Neither fixed coordinate is NaN.
    bool IsValid() const override;
    bool Load(KvdTextReader& stream) override;
    bool Save(KvdTextWriter& stream) const override;
    bool Recalculate() override;
    // Adds the four coordinate items; allocates no per-frame arrays.
    bool Initialize() override;
    // The fixed position for a frame in the range.
    bool GetPosition(int32_t frame, double* x, double* y) const override;
    // Moves the point for every frame (no rounding) when the frame is in the range.
    bool SetPosition(int32_t frame, double x, double y) override;
    // 1 in the range, 0 outside.
    int32_t GetFlag(int32_t frame) const override;
    void SetFlag(int32_t frame, int32_t flag) override;
    bool Trim(int32_t first, int32_t last) override;

protected:
    bool Parse(const char* key, const char* value) override;

private:
    friend class cKvdData;

    double m_fixedX = 0.0;
    double m_fixedY = 0.0;
};
