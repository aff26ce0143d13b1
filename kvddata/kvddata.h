#pragma once
// The tracking data set of one video stream of one movie: measuring conditions, tracked objects,
// graphs and regions, and its ".kvd" and style files.
//
// Ownership: the data set owns every object, graph and region that names it as parent; they join
// its lists when they are constructed (made with new) and leave by their own Remove or by Clear.
// GetObjects(type) and GetTracers answer new lists that the caller frees with FreeArray; the
// pointers in them stay owned by the data set. GetObjects(), GetGraphs() and GetRegions() answer
// the data set's own lists, valid until the next change of the set.
//
// Threads: a data set and everything in it is used by one thread at a time.
// Texts are UTF-8 in memory; byte limits of text fields count CP932 bytes, as the files keep them.
// Operations answer false on failure and leave the data set as it was unless stated otherwise.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kvddata/kvdtypes.h"
#include "platform/base/guid.h"

class KVDDATA_API cKvdData {
public:
    // An empty data set: new identifier, no path, units "ピクセル" and "秒", top-down, no objects.
    cKvdData();
    virtual ~cKvdData();
    cKvdData(const cKvdData&) = delete;
    cKvdData& operator=(const cKvdData&) = delete;

    // Deletes every object, graph and region and resets every condition, with a new identifier.
    // The luminance-ROI mode keeps its value.
    void Clear();
    // Ties the data set to a movie stream without clearing anything: the data path becomes the
    // movie path without extension plus ".kvd" (stream 0) or "_NN.kvd" (NN = "%02d" of the stream);
    // the movie file name becomes the movie path. False when a path is longer than 259 characters.
    bool Create(const char* moviePath, int32_t streamNumber);

    // Reads a ".kvd" file of the current or an older layout. The file is read into a new data set
    // that replaces this one's content only on success: on false nothing here has changed. The
    // data path becomes path (never a name stored in the file). False for a file that cannot be
    // read, lacks its required sections or holds an implausible frame count (over kMaxFrameCount).
    bool Load(const char* path);
    // Writes the current layout (version 3.0) as CP932 with CR LF line ends, as one folder
    // transaction (platform/kernel). On success the data path becomes path and the stored movie
    // name the bare file name written; on failure (also a path longer than 259 characters, or a
    // path that names the data's own movie file) nothing changes and the former file stays.
    bool SaveAs(const char* path);
    // Adds a style file's set-up (conditions and objects without motion data, new identities).
    bool LoadStyleFile(const char* path);
    // Writes the set-up as a style file, through a temporary file renamed over path.
    bool SaveStyleFile(const char* path) const;

    // Called just before an object, graph or region of any data set is deleted (Remove, Trim, the
    // swap of Load, Clear) with its address, and from a data set's destructor with the set's own
    // address, so that code holding ids of them can mark those dead. One observer per process
    // (null: none); it must not touch the data set. Code that installs one removes it before it
    // can go away (a module before it is unloaded): a later deletion would call into it.
    using DeletionObserver = void (*)(const void* address);
    static void SetDeletionObserver(DeletionObserver observer);
    // Uninstalls observer when it is still the one installed; another one stays.
    static void RemoveDeletionObserver(DeletionObserver observer);

    // Equal identifiers.
    bool operator==(const cKvdData& other) const;
    bool operator!=(const cKvdData& other) const;

    cKvdObject* Find(const GUID& id) const;
    // Exact, case-sensitive name.
    cKvdObject* Find(const char* name) const;
    // New lists (free with FreeArray): objects whose type name equals typeName ignoring case;
    // tracers and fix points.
    cKvdObjectList* GetObjects(const char* typeName) const;
    cKvdObjectList* GetTracers() const;
    static void FreeArray(cKvdObjectList* list);
    const cKvdObjectList* GetObjects() const { return &m_objects; }
    const cKvdGraphList* GetGraphs() const { return &m_graphs; }
    const cKvdRegionList* GetRegions() const { return &m_regions; }
    // The first tracer or fix point whose active bit is set, else null.
    cTracer* GetActiveTracer() const;
    // The data set holds no series of its own: null for every GUID.
    const cKvdItem* GetItemPtr(const GUID& id) const;

    // Applies one condition key as the file's [Condition] section does; false for an unknown key
    // or a frame count that is negative or above kMaxFrameCount.
    bool SetProperty(const char* key, const char* value);
    // "DataView", "BrightnessAndContrast" (texts) and "ScaleLengthPixels", "ScaleLengthX",
    // "ScaleLengthY" ("%lf"), key case ignored, into a buffer of 256 bytes; false for other keys
    // (the buffer is then untouched).
    bool GetProperty(const char* key, char* buffer) const;

    const char* GetPath() const { return m_path.c_str(); }
    GUID GetUuid() const { return m_uuid; }
    const char* GetDescription() const { return m_description.c_str(); }
    void SetDescription(const char* description);
    int32_t GetStreamNumber() const { return m_streamNumber; }
    _KVD_DEINTERLACE_FLAG GetDeinterlaceFlag() const { return m_deinterlace; }
    void SetDeinterlaceFlag(_KVD_DEINTERLACE_FLAG flag) { m_deinterlace = flag; }
    uint32_t GetFrameCount() const { return m_frameCount; }
    // Resizes every object's per-frame arrays and items to the new count (new frames have no
    // position and NaN values; ranges are cut to the new last frame). False, with nothing changed,
    // above kMaxFrameCount, beyond the storage ceiling or when memory runs out.
    bool SetFrameCount(uint32_t count);
    double GetFramesPerSecond() const { return m_framesPerSecond; }
    void SetFramesPerSecond(double fps) { m_framesPerSecond = fps; }
    double GetScaleWidth() const { return m_scaleWidth; }
    void SetScaleWidth(double width) { m_scaleWidth = width; }
    double GetScaleHeight() const { return m_scaleHeight; }
    void SetScaleHeight(double height) { m_scaleHeight = height; }
    int32_t GetImageWidth() const { return m_imageWidth; }
    void SetImageWidth(int32_t width) { m_imageWidth = width; }
    int32_t GetImageHeight() const { return m_imageHeight; }
    void SetImageHeight(int32_t height) { m_imageHeight = height; }
    const char* GetUnitScale() const { return m_unitScale.c_str(); }
    void SetUnitScale(const char* unit);
    const char* GetUnitTime() const { return m_unitTime.c_str(); }
    void SetUnitTime(const char* unit);
    void GetOrigin(int32_t* x, int32_t* y) const;
    void SetOrigin(int32_t x, int32_t y);
    bool IsTopDown() const { return m_topDown; }
    void SetTopDown(bool topDown) { m_topDown = topDown; }
    // The scale lengths in the order pixels, X, Y (any pointer may be null).
    void GetScalingFactor(double* pixels, double* x, double* y) const;
    bool IsEnabledLuminanceROI() const { return m_luminanceROI; }
    // frame / frames per second for 0 <= frame < frame count, else NaN.
    double GetTimeLapse(int32_t frame) const;

    // The movie the data belongs to: the stored name looked up in the data file's folder (ASCII
    // case ignored); without a stored name or file, the data path without its "_NN" stream suffix
    // (only when NN is this stream) with the first of ".mv", ".avi", ".qlvideo", ".tif" that is a
    // movie there; with none, the stored name beside the data file, or without one ".qlvideo".
    // The answer is also stored as the movie file name; it stays valid until the next change of
    // the data set.
    const char* GetMovieFileName();

    // Recalculates every object; false when any of them failed (all are still visited).
    bool Recalculate();
    // Gives every tracer and fix point the squared-distance and luminance-sum items.
    void EnableLuminanceROI();
    // Takes those two items from the tracers (fix points keep theirs).
    void DisableLuminanceROI();
    // Keeps frames first .. last (last is cut to the last frame): positions, flags and the
    // luminance sums move to 0 .. last - first, objects outside the range are removed. False for
    // first < 0, first >= frame count or last < first (nothing changes), or when an object
    // failed to recalculate (the trim is still complete).
    bool Trim(int32_t first, int32_t last);

protected:
    // Readers of the layouts before version 3 (the reader stands at the start of the file).
    bool LoadOldVer(KvdTextReader& stream);
    // The stick, angle and graph sections of the second old layout. identifiers[i] and ids[i]
    // belong to the i-th tracer read. False only for a null stream.
    bool LoadPatch1(KvdTextReader* stream, int32_t tracerCount, const GUID* identifiers,
                    const std::string* ids);

private:
    friend class cKvdObject;
    friend class cTracer;
    friend class cKvdGraph;
    friend class cKvdRegion;

    static void NotifyDeletion(const void* address);

    enum class Applied { Done, UnknownKey, Refused, BadFrameCount };
    Applied ApplyCondition(std::string_view key, std::string_view value);
    bool LoadCurrent(KvdTextReader& stream, const std::string& path);
    // Initialize and Load of a new object; on failure the object is removed again.
    bool ReadObject(cKvdObject* object, KvdTextReader& stream);
    void ReadLuminanceSums(KvdTextReader& stream);
    void TakeContentOf(cKvdData& other);
    // The per-frame storage ceiling holds `extra` more values per frame.
    bool HasRoomForCells(uint64_t extra) const;
    // The objects of the list keep these as they change (added, renamed, items and arrays made or
    // dropped, removed), so that adding an object costs the same however many the set holds.
    void CountName(const std::string& name, int delta);
    uint32_t NameCount(const std::string& name) const;
    // Keep the identifier index up to date where that is one step (an object appended, the last
    // object's identifier changed or removed) and drop it otherwise (the next Find rebuilds it).
    void IndexAppended(cKvdObject* object);
    void IndexIdChanged(cKvdObject* object, const GUID& before);
    void IndexRemoving(cKvdObject* object);
    void DropIdIndex();
    cKvdRegion* FindRegion(const GUID& id) const;
    std::string ResolveMovieFileName() const;
    // The folders of the data file and of its movie, where a save never creates a file through a link.
    std::vector<std::string> SourceFolders() const;

    GUID m_uuid{};
    std::string m_path;
    std::string m_description;
    std::string m_movieFileName;
    int32_t m_streamNumber = 0;
    _KVD_DEINTERLACE_FLAG m_deinterlace{};
    cKvdObjectList m_objects;
    uint64_t m_cells = 0; // the per-frame values of every object (CellsPerFrame summed)
    std::unordered_map<std::string, uint32_t> m_nameCounts; // objects per name
    // Numbered renames (format '\n' base -> n): every name the format makes below n is taken.
    // Dropped whenever a name comes free, so a file of many equal names numbers each in one step.
    std::unordered_map<std::string, int> m_renameHints;
    // The first object of each identifier in list order, so that a file's records find the
    // objects they name in one step; valid while m_idIndexValid.
    struct GuidHash {
        size_t operator()(const GUID& id) const;
    };
    mutable std::unordered_map<GUID, cKvdObject*, GuidHash> m_firstById;
    mutable bool m_idIndexValid = false;
    cKvdGraphList m_graphs;
    cKvdRegionList m_regions;
    std::unique_ptr<cKvdItem> m_elapsedTime;
    double m_framesPerSecond = 0.0;
    uint32_t m_frameCount = 0;
    double m_scaleWidth = 0.0;
    double m_scaleHeight = 0.0;
    double m_scaleLengthPixels = 0.0;
    double m_scaleLengthX = 0.0;
    double m_scaleLengthY = 0.0;
    int32_t m_imageWidth = 0;
    int32_t m_imageHeight = 0;
    std::string m_unitScale;
    std::string m_unitTime;
    int32_t m_originX = 0;
    int32_t m_originY = 0;
    bool m_topDown = true;
    std::string m_dataView;
    std::string m_brightnessContrast;
    bool m_luminanceROI = false;
};
