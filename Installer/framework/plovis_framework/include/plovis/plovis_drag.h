// Drag-out to the shell: a page drags an item out of its window onto a shell folder and
// learns which folder received it. The drag carries a small tag file; a shell change
// registration sees where a copy of it is created, which names the drop folder; the copy
// is deleted again and the page's callback gets the folder.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <json/json.h>

#include "plovis/plovis_drag_ole.h"
#include "sys/window.h"

// The file list block (DROPFILES and the UTF-16 names) for CF_HDROP.
bool CopyNamesToHGlobal(plovis_layer::HGLOBAL& hGlobal, const std::vector<std::wstring>& names);

// The count starts at 1, so a newly made object already holds the one reference its creator owns
// and must give back with Release.
class CMyUnknownImp {
protected:
    std::atomic<plovis_layer::ULONG> m_nRef{1};
};

// Its destructor is private and only ReleaseRef is a friend, so a data object must live on the
// heap and ends only through Release when its count reaches zero.
class CDataObject : public plovis_layer::IDataObject, public CMyUnknownImp {
public:
    CDataObject();
    plovis_layer::HRESULT QueryInterface(plovis_layer::IID iid, void** object) override;
    plovis_layer::ULONG AddRef() override;
    plovis_layer::ULONG Release() override;
    plovis_layer::HRESULT GetData(plovis_layer::FORMATETC* format, plovis_layer::STGMEDIUM* medium) override;
    plovis_layer::HRESULT GetDataHere(plovis_layer::FORMATETC* format, plovis_layer::STGMEDIUM* medium) override;
    plovis_layer::HRESULT QueryGetData(plovis_layer::FORMATETC* format) override;
    plovis_layer::HRESULT GetCanonicalFormatEtc(plovis_layer::FORMATETC* in, plovis_layer::FORMATETC* out) override;
    plovis_layer::HRESULT SetData(plovis_layer::FORMATETC* format, plovis_layer::STGMEDIUM* medium,
                                  bool release) override;
    plovis_layer::HRESULT EnumFormatEtc(std::uint32_t direction, plovis_layer::IEnumFORMATETC** enumerator) override;
    plovis_layer::HRESULT DAdvise(plovis_layer::FORMATETC* format, std::uint32_t flags, void* sink,
                                  std::uint32_t* connection) override;
    plovis_layer::HRESULT DUnadvise(std::uint32_t connection) override;
    plovis_layer::HRESULT EnumDAdvise(void** enumerator) override;

    plovis_layer::FORMATETC m_Etc;
    // Null until a file list block is attached; the block is movable global memory, which
    // CopyNamesToHGlobal fills for CF_HDROP.
    plovis_layer::HGLOBAL hGlobal = nullptr;
    // Zero means no registered format has been stored yet; RegisterClipboardFormatW gives the
    // numbers.
    plovis_layer::CLIPFORMAT m_SetFolderFormat = 0;
    std::wstring m_strFolderText;

private:
    template <class Self, class Counter>
    friend plovis_layer::ULONG plovis_layer::ReleaseRef(Self*, Counter&);
    ~CDataObject();
};

// The drop source that DoDragDrop asks at each step whether to go on; like the data object, it can
// only be destroyed through its own Release.
class CDropSource : public plovis_layer::IDropSource, public CMyUnknownImp {
public:
    CDropSource() = default;
    plovis_layer::HRESULT QueryInterface(plovis_layer::IID iid, void** object) override;
    plovis_layer::ULONG AddRef() override;
    plovis_layer::ULONG Release() override;
    plovis_layer::HRESULT QueryContinueDrag(bool escapePressed, std::uint32_t keyState) override;
    plovis_layer::HRESULT GiveFeedback(std::uint32_t effect) override;

    std::vector<std::wstring> m_FileNames;
    // Holding this reference ties the data object's lifetime to the source's, so the data must not
    // be released separately by whoever built the source.
    CDataObject* m_DataObject = nullptr;  // one reference, released with the source
    // Starts as DROPEFFECT_NONE, the value left when no drag has run.
    std::uint32_t m_Effect = plovis_layer::DROPEFFECT_NONE;

private:
    template <class Self, class Counter>
    friend plovis_layer::ULONG plovis_layer::ReleaseRef(Self*, Counter&);
    ~CDropSource();
};

class CMyEnumFormatEtc : public plovis_layer::IEnumFORMATETC, public CMyUnknownImp {
public:
    // The formats are kept in m_Formats, and enumeration starts at `index`; with the default of 0
    // the first call to Next starts at the first format.
    CMyEnumFormatEtc(const plovis_layer::FORMATETC* formats, std::size_t count, std::size_t index = 0);
    plovis_layer::HRESULT QueryInterface(plovis_layer::IID iid, void** object) override;
    plovis_layer::ULONG AddRef() override;
    plovis_layer::ULONG Release() override;
    plovis_layer::HRESULT Next(plovis_layer::ULONG count, plovis_layer::FORMATETC* formats,
                               plovis_layer::ULONG* fetched) override;
    plovis_layer::HRESULT Skip(plovis_layer::ULONG count) override;
    plovis_layer::HRESULT Reset() override;
    plovis_layer::HRESULT Clone(plovis_layer::IEnumFORMATETC** clone) override;

private:
    template <class Self, class Counter>
    friend plovis_layer::ULONG plovis_layer::ReleaseRef(Self*, Counter&);
    ~CMyEnumFormatEtc();
    std::vector<plovis_layer::FORMATETC> m_Formats;
    // The position of the next format to hand out; it is always measured against m_Formats.size().
    std::size_t m_nIndex;
};

namespace Plovis {

// A frame gets drag-out by deriving from this class and supplying HostWindow; the shell change
// registration and the tag file both depend on that window.
class CDragFrameBase {
public:
    // A file created with this exact name is taken as a copy of the tag file, and so as the drop.
    static constexpr const wchar_t* kTagFileName = L"Plovis_{60ae33aa-3199-4329-8058-682abd38df8e}.cfg";
    static constexpr const wchar_t* kDropFormatName = L"6B70C9ED-1CBF-4051-82A2-E535FC3582AC";
    static constexpr const wchar_t* kDropDescriptionProp = L"312FA41B-8E84-42B7-A09A-1C1C31489D5B";
    static constexpr sys::UINT kShellChangeMessage = 0x1400;
    static constexpr sys::UINT_PTR kDeleteTagTimer = 261;

    // The page's function: gets the result object as JSON text (UTF-8).
    using DragCallback = std::function<void(const std::string&)>;

    virtual ~CDragFrameBase() = default;

    // The frame script method "dodrag".
    std::string Drag(const std::string& strArgs, DragCallback callback);
    // The frame script method "updatedropdesp": "success", "invalidarg", "fail" or false.
    Json::Value UpdateDropDescription(const Json::Value& args);
    // The host window passes its messages here; only those that belong to the drag are expected to
    // be acted on.
    void ProcessMessage(sys::UINT message, sys::WPARAM wParam, sys::LPARAM lParam);

    bool StartDrag(const Json::Value& args);
    bool BuildDragTagFile();
    bool BeginMonitorDragDrop();
    void EndMonitorDragDrop();
    void OnDragDropMonitor(sys::WPARAM wParam, sys::LPARAM lParam);
    void ProcessDragDrop(const std::wstring& path);
    bool DeleteDragTagFile(const std::wstring& path);

    const std::wstring& TagFilePath() const { return m_strTagFilePath; }
    const std::wstring& DropTargetFolder() const { return m_strDragTargetFilePath; }
    const std::wstring& DroppedFilePath() const { return m_strDropFilePath; }
    plovis_layer::ULONG MonitorId() const { return m_nMonitorId; }

protected:
    // This is pure virtual, so the class cannot be instantiated on its own; every derived frame
    // must return the window that receives the registration's messages.
    virtual sys::HWND HostWindow() const = 0;

private:
    // Kept after Drag returns, because the folder is only known once the shell reports the copy.
    DragCallback m_DragCallback;
    std::wstring m_strTagFilePath;
    std::wstring m_strDragTargetFilePath;
    std::wstring m_strDropFilePath;
    // Zero means no registration is active, which matches the 0 that SHChangeNotifyRegister
    // returns on failure.
    plovis_layer::ULONG m_nMonitorId = 0;
    std::string m_strInfo;
    // A separate flag, because an empty m_strInfo could still be a value that was set.
    bool m_bHasInfo = false;
};

}  // namespace Plovis
