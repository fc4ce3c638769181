// The soft drop shadow behind a frameless page window: a layered window of its own that
// sits right behind its parent and follows it, painted from the frame image (PNG 104)
// cut into nine parts.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "plovis/plovis_shadow_layer.h"
#include "sys/window.h"

// Read-only stream over resource bytes it does not own; the image decoder reads it.
class CMemLockStream : public plovis_layer::IStream {
public:
    // Starts with one reference, which the creator releases.
    CMemLockStream(const void* data, std::uint64_t size);

    plovis_layer::HRESULT QueryInterface(plovis_layer::IID iid, void** object) override;
    plovis_layer::ULONG AddRef() override;
    plovis_layer::ULONG Release() override;
    plovis_layer::HRESULT Read(void* buffer, plovis_layer::ULONG count, plovis_layer::ULONG* read) override;
    plovis_layer::HRESULT Write(const void* buffer, plovis_layer::ULONG count, plovis_layer::ULONG* written) override;
    plovis_layer::HRESULT Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* position) override;
    plovis_layer::HRESULT SetSize(std::uint64_t size) override;
    plovis_layer::HRESULT CopyTo(plovis_layer::IStream* to, std::uint64_t count, std::uint64_t* read,
                                 std::uint64_t* written) override;
    plovis_layer::HRESULT Commit(std::uint32_t flags) override;
    plovis_layer::HRESULT Revert() override;
    plovis_layer::HRESULT LockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t type) override;
    plovis_layer::HRESULT UnlockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t type) override;
    plovis_layer::HRESULT Stat(plovis_layer::STATSTG* stat, std::uint32_t flags) override;
    plovis_layer::HRESULT Clone(plovis_layer::IStream** stream) override;

private:
    template <class Self, class Counter>
    friend plovis_layer::ULONG plovis_layer::ReleaseRef(Self*, Counter&);
    ~CMemLockStream() override = default;

    const std::uint8_t* m_pData;
    std::uint64_t m_nSize;
    std::uint64_t m_nPos = 0;
    std::atomic<plovis_layer::ULONG> m_nRef{1};
};

class CWndShadow {
public:
    static constexpr std::uint8_t SS_ENABLED = 0x1;
    static constexpr std::uint8_t SS_VISABLE = 0x2;
    static constexpr std::uint8_t SS_PARENTVISIBLE = 0x4;
    static constexpr sys::UINT_PTR kPollTimer = 256;
    static constexpr const wchar_t* kClassName = L"STRELLAN_CLASS_49979B14-DA6A-4E80-A1DA-7F4E8E9FAF88";

    CWndShadow() = default;
    ~CWndShadow();
    CWndShadow(const CWndShadow&) = delete;
    CWndShadow& operator=(const CWndShadow&) = delete;

    bool Create(sys::HWND hParent);
    // Decodes PNG 104 into the frame image and premultiplies it; S_OK, or a failure code
    // when the resource is missing or is no image.
    plovis_layer::HRESULT LoadShadowImage();
    void SetImageMargins(int left, int top, int right, int bottom);

    bool SetSize(int nSize);
    bool SetSharpness(unsigned nSharpness);
    bool SetDarkness(unsigned nDarkness);
    bool SetPosition(int nxOffset, int nyOffset);
    bool SetColor(sys::COLORREF color);
    void SetFlag(std::uint32_t uFlag);
    void SetMode(int mode) { m_nMode = mode; }

    void OnParentMessage(sys::UINT message, sys::WPARAM wParam, sys::LPARAM lParam);
    void Update(sys::HWND hParent);
    void Destroy();

    // The parent's window rectangle grown by the size and moved by the offsets.
    sys::RECT ShadowRect(sys::HWND hParent) const;

    sys::HWND GetHwnd() const { return m_hWnd; }
    std::uint8_t Status() const { return m_Status; }
    void SetStatus(std::uint8_t status) { m_Status = status; }
    bool Grown() const { return m_bUpdate; }
    int Size() const { return m_nSize; }
    int XOffset() const { return m_nxOffset; }
    int YOffset() const { return m_nyOffset; }
    unsigned Darkness() const { return m_nDarkness; }
    unsigned Sharpness() const { return m_nSharpness; }
    sys::COLORREF Color() const { return m_Color; }
    std::uint32_t Flags() const { return m_uFlag; }
    bool ImageLoaded() const { return m_bImageLoaded; }
    const plovis_layer::Bitmap32& FrameImage() const { return m_Image; }
    const plovis_layer::Bitmap32& ShadowBitmap() const { return m_Bitmap; }

    // Paints the shadow of a parent of the given size into a bitmap of the given size;
    // the parent covers `parentRect` inside the bitmap. Public for the tests of the nine
    // parts and of the side flags.
    void PaintShadow(plovis_layer::Bitmap32& bitmap, const sys::RECT& parentRect) const;

    static sys::LRESULT WndProc(sys::HWND hwnd, sys::UINT message, sys::WPARAM wParam, sys::LPARAM lParam);

private:
    void PaintFromImage(plovis_layer::Bitmap32& bitmap, const sys::RECT& excluded) const;
    void PaintFromRegion(plovis_layer::Bitmap32& bitmap, const sys::RECT& parentRect, const sys::RECT& excluded) const;
    void Repaint();
    void ShowParentShadow();
    void PlaceBehindParent(int x, int y, int cx, int cy, sys::UINT flags);
    // Status from the parent's state (visible, or being shown now); shows or hides to match.
    void ShowAsParent(bool beingShown);

    sys::HWND m_hWnd = nullptr;
    std::uint8_t m_Status = 0;
    unsigned m_nDarkness = 150;
    unsigned m_nSharpness = 5;
    int m_nSize = 0;
    int m_nxOffset = 5;
    int m_nyOffset = 5;
    sys::LPARAM m_WndSize = 0;
    bool m_bUpdate = false;
    sys::COLORREF m_Color = 0;
    sys::WPARAM m_nLastCommand = 0;
    sys::WPARAM m_nPrevCommand = 0;
    std::uint32_t m_uFlag = 0xFFFF;
    int m_nMode = 0;
    sys::HWND m_hParent = nullptr;
    plovis_layer::Bitmap32 m_Bitmap;
    plovis_layer::Bitmap32 m_Image;
    bool m_bImageLoaded = false;
    int m_nLeft = 0;
    int m_nTop = 0;
    int m_nRight = 0;
    int m_nBottom = 0;
    int m_nPaintedWidth = 0;
    int m_nPaintedHeight = 0;
};

namespace Plovis {

// The shadow part of a frame: one CWndShadow behind the frame's window.
class CShadowFrameBase {
public:
    virtual ~CShadowFrameBase() = default;

    void ShowShadow(bool on, std::uint32_t uFlag = 0xFFFF);
    void ProcessMessage(sys::UINT message, sys::WPARAM wParam, sys::LPARAM lParam);
    // The frame script method "hide_shadow": a non-boolean value or true hides the shadow,
    // false shows it again.
    void HideShadow(bool isBoolOrInt, bool value);

    CWndShadow* Shadow() { return m_pShadow.get(); }

protected:
    // The frame's own window.
    virtual sys::HWND HostWindow() const = 0;

private:
    std::unique_ptr<CWndShadow> m_pShadow;

public:
    CShadowFrameBase() = default;
    CShadowFrameBase(const CShadowFrameBase&) = delete;
    CShadowFrameBase& operator=(const CShadowFrameBase&) = delete;
};

}  // namespace Plovis
