/*
 * Draws a drop shadow as a separate layered popup that sits just below its parent in z-order and
 * extends m_nSize pixels beyond it on each side. Pixels come either from a nine-slice stretch of a
 * PNG resource or, if that failed to load, from a computed linear fall-off. Either way they are
 * handed to plovis_layer::UpdateLayeredWindow. The shadow follows the parent through
 * OnParentMessage, fed by CShadowFrameBase::ProcessMessage, and through a 200 ms timer in its own
 * WndProc. The m_Status bits gate all painting, and m_nPaintedWidth/m_nPaintedHeight cache the
 * last painted size so an unchanged size only moves the window.
 */
#include "plovis/plovis_shadow.h"

#include <png.h>

#include <algorithm>
#include <vector>

#include "setupbase/log_bridge.h"
#include "setupbase/setup_resources.h"
#include "sys/resource.h"
#include "sys/window_role.h"

using namespace plovis_layer;

namespace {

// Unit tag passed to the assertion in ShowShadow.
constexpr const char* kUnit = "Plovis_shadowframe";
constexpr int kShadowImageId = setup::kShadowImageResourceId;

int Width(const sys::RECT& r) { return r.right - r.left; }
int Height(const sys::RECT& r) { return r.bottom - r.top; }
// Half-open ranges: a span with end not past start is empty.
bool Empty(int x0, int y0, int x1, int y1) { return x1 <= x0 || y1 <= y0; }
bool Inside(const sys::RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// One of the nine parts: a source rectangle of the image stretched onto a destination
// rectangle of the bitmap by dropping or repeating rows and columns (COLORONCOLOR).
void StretchPart(Bitmap32& dst, const Bitmap32& src, int dx0, int dy0, int dx1, int dy1, int sx0, int sy0, int sx1,
                 int sy1, const sys::RECT& excluded) {
    // Nearest-below sampling, computed in long. A 9-pixel source span drawn onto 20 destination
    // pixels maps column 19 to 9 * 19 / 20 = 8, the last source column. Destination rows and
    // columns outside the bitmap are clipped, and excluded pixels keep whatever they held.
    if (Empty(dx0, dy0, dx1, dy1) || Empty(sx0, sy0, sx1, sy1)) return;
    const long dw = dx1 - dx0, dh = dy1 - dy0, sw = sx1 - sx0, sh = sy1 - sy0;
    for (int y = std::max(dy0, 0); y < std::min(dy1, dst.height); ++y) {
        const int sy = sy0 + static_cast<int>((y - dy0) * sh / dh);
        for (int x = std::max(dx0, 0); x < std::min(dx1, dst.width); ++x) {
            if (Inside(excluded, x, y)) continue;
            dst.At(x, y) = src.At(sx0 + static_cast<int>((x - dx0) * sw / dw), sy);
        }
    }
}

// With alpha 128 and colour 0x3C3C3C, each channel becomes 60 * 128 / 255 = 30, giving 0x801E1E1E.
// Red moves from the low byte to bits 16 to 23.
std::uint32_t ShadowPixel(unsigned alpha, sys::COLORREF color) {
    // COLORREF is 0x00BBGGRR; the bitmap wants premultiplied 0xAARRGGBB.
    const unsigned r = (color & 0xFF) * alpha / 255;
    const unsigned g = ((color >> 8) & 0xFF) * alpha / 255;
    const unsigned b = ((color >> 16) & 0xFF) * alpha / 255;
    return (alpha << 24) | (r << 16) | (g << 8) | b;
}

}  // namespace

CWndShadow::~CWndShadow() { Destroy(); }

// m_hWnd is cleared before destroying. A second call, for example WM_CLOSE followed by WM_DESTROY
// in OnParentMessage, then finds nothing to do. The stored layered picture for the handle is
// dropped as well.
void CWndShadow::Destroy() {
    if (m_hWnd != nullptr) {
        const sys::HWND hwnd = m_hWnd;
        m_hWnd = nullptr;
        ForgetLayeredPicture(hwnd);
        if (sys::IsWindow(hwnd)) {
            sys::ShowWindow(hwnd, sys::SW_HIDE);
            sys::DestroyWindow(hwnd);
        }
    }
}

// Border widths of the nine-slice, used alike on the image and on the painted bitmap. Corners are
// therefore copied unscaled.
void CWndShadow::SetImageMargins(int left, int top, int right, int bottom) {
    m_nLeft = left;
    m_nTop = top;
    m_nRight = right;
    m_nBottom = bottom;
}

// If any step fails, m_Image and m_bImageLoaded stay unchanged. PaintShadow then uses the computed
// fall-off.
HRESULT CWndShadow::LoadShadowImage() {
    const auto resource = sys::FindResource(setup::kPngResourceType, kShadowImageId);
    if (!resource) return HRESULT_RESOURCE_NOT_FOUND;
    CMemLockStream* stream = new CMemLockStream(resource->data(), resource->size());
    STATSTG stat;
    stream->Stat(&stat, 0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stat.cbSize));
    ULONG read = 0;
    // An empty resource fails without a read. A short read returns S_FALSE, which also counts as
    // failure.
    const HRESULT hr = bytes.empty() ? E_FAIL : stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    stream->Release();
    if (hr != S_OK) return E_FAIL;

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return E_FAIL;
    // BGRA bytes read as a little-endian uint32 give the 0xAARRGGBB layout that the bitmap and
    // premultiplication below expect.
    image.format = PNG_FORMAT_BGRA;
    Bitmap32 decoded;
    decoded.Create(static_cast<int>(image.width), static_cast<int>(image.height));
    // A row stride of 0 lets libpng derive the stride from width and format.
    if (decoded.pixels.empty() || png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return E_FAIL;
    }
    // Layered windows blend premultiplied pixels.
    for (std::uint32_t& p : decoded.pixels) {
        // Example: 0x80FF0000 has a = 128 and r = 255 * 128 / 255 = 128, so it becomes 0x80800000.
        const std::uint32_t a = p >> 24;
        const std::uint32_t r = ((p >> 16) & 0xFF) * a / 255;
        const std::uint32_t g = ((p >> 8) & 0xFF) * a / 255;
        const std::uint32_t b = (p & 0xFF) * a / 255;
        p = (a << 24) | (r << 16) | (g << 8) | b;
    }
    m_Image = std::move(decoded);
    m_bImageLoaded = true;
    return S_OK;
}

// Registers the window class once per process and passes this as the creation parameter, which
// WM_CREATE stores in the window. If the window already exists, only its visibility is
// re-evaluated.
bool CWndShadow::Create(sys::HWND hParent) {
    m_hParent = hParent;
    setup::LogV(setup::kLogLevelFunc, L"func", L"parent %08X",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(hParent)));
    if (m_hWnd == nullptr) {
        static const bool registered = [] {
            sys::WNDCLASSEXW wc;
            wc.style = 0x10000;
            wc.lpfnWndProc = &CWndShadow::WndProc;
            // One pointer-sized slot, at offset 0, holds the owning CWndShadow.
            wc.cbWndExtra = sizeof(sys::LONG_PTR);
            wc.lpszClassName = kClassName;
            return sys::RegisterClassExW(&wc) != 0;
        }();
        (void)registered;
        // Transparent, non-activating tool window owned by hParent, so clicks pass through and
        // focus never moves to it. It has no size until Update paints it.
        const sys::HWND hwnd = sys::CreateWindowExW(
            sys::WS_EX_NOACTIVATE | sys::WS_EX_LAYERED | sys::WS_EX_TOOLWINDOW | sys::WS_EX_TRANSPARENT, kClassName,
            L"", sys::WS_POPUP | sys::WS_DISABLED | sys::WS_CLIPSIBLINGS, 0, 0, 0, 0, hParent, nullptr, nullptr, this);
        if (hwnd == nullptr) return false;
        sys::SetWindowRole(hwnd, sys::WindowRole::Shadow);
        m_hWnd = hwnd;
    }
    ShowAsParent(false);
    return true;
}

bool CWndShadow::SetSize(int nSize) {
    // Size is the shadow's reach past each parent edge, limited to 0..255 pixels.
    if (nSize < 0 || nSize > 255) return false;
    m_nSize = nSize;
    Repaint();
    return true;
}

bool CWndShadow::SetSharpness(unsigned nSharpness) {
    // Any value is accepted. PaintFromRegion treats 0 as 1.
    m_nSharpness = nSharpness;
    Repaint();
    return true;
}

bool CWndShadow::SetDarkness(unsigned nDarkness) {
    // Darkness is the peak alpha of the computed fall-off.
    if (nDarkness > 255) return false;
    m_nDarkness = nDarkness;
    Repaint();
    return true;
}

bool CWndShadow::SetPosition(int nxOffset, int) {
    // Offsets below -20 are rejected and leave the settings unchanged.
    if (nxOffset < -20) return false;
    m_nxOffset = nxOffset;
    // The frame image holds the vertical offset itself; pages may only move it sideways.
    m_nyOffset = 5;
    Repaint();
    return true;
}

bool CWndShadow::SetColor(sys::COLORREF color) {
    m_Color = color;
    Repaint();
    return true;
}

void CWndShadow::SetFlag(std::uint32_t uFlag) {
    setup::LogFunc(L"FUNCTION: %ls(uFlag=%08X)", L"CWndShadow::SetFlag", uFlag);
    m_uFlag = uFlag;
    Repaint();
}

void CWndShadow::Repaint() {
    // The picture depends on every setting, not only on the size: the offsets move the
    // parent inside it and the colours change the fallback painting. Forget the painted
    // size so the next redraw paints instead of only moving the window.
    m_nPaintedWidth = m_nPaintedHeight = 0;
    // While the shadow is hidden nothing is painted. The zeroed size still makes the next Update
    // repaint.
    if (m_Status & SS_VISABLE) Update(m_hParent);
}

// Example: parent (100, 100, 500, 400) with size 9, x offset 0 and y offset 5 gives (91, 96, 509,
// 414), which is 418 by 318.
sys::RECT CWndShadow::ShadowRect(sys::HWND hParent) const {
    sys::RECT r;
    sys::GetWindowRect(hParent, &r);
    r.left += m_nxOffset - m_nSize;
    r.right += m_nxOffset + m_nSize;
    r.top += m_nyOffset - m_nSize;
    r.bottom += m_nyOffset + m_nSize;
    return r;
}

void CWndShadow::PlaceBehindParent(int x, int y, int cx, int cy, sys::UINT flags) {
    // Passing the parent as the insert-after window puts the shadow directly below it in z-order.
    sys::SetWindowPos(m_hWnd, m_hParent, x, y, cx, cy, flags | sys::SWP_NOACTIVATE);
}

void CWndShadow::Update(sys::HWND hParent) {
    if (!sys::IsWindow(hParent) || m_hWnd == nullptr) return;
    const sys::RECT rect = ShadowRect(hParent);
    const int width = Width(rect), height = Height(rect);
    m_bUpdate = false;
    // Only when both dimensions match the cached size is the bitmap reused, and the window is
    // merely moved.
    if (width == m_nPaintedWidth && height == m_nPaintedHeight) {
        PlaceBehindParent(rect.left, rect.top, 0, 0, sys::SWP_NOSIZE | sys::SWP_NOOWNERZORDER);
        return;
    }
    m_nPaintedWidth = width;
    m_nPaintedHeight = height;

    sys::RECT parent;
    sys::GetWindowRect(hParent, &parent);
    // The parent rectangle in bitmap coordinates. With the example above it is (9, 4, 409, 304).
    const sys::RECT covered{parent.left - rect.left, parent.top - rect.top, parent.right - rect.left,
                            parent.bottom - rect.top};
    m_Bitmap.Create(width, height);
    PaintShadow(m_Bitmap, covered);

    const sys::POINT position{rect.left, rect.top};
    const SIZE size{width, height};
    const sys::POINT origin{0, 0};
    BLENDFUNCTION blend;
    blend.BlendOp = AC_SRC_OVER;
    blend.SourceConstantAlpha = 255;
    blend.AlphaFormat = AC_SRC_ALPHA;
    UpdateLayeredWindow(m_hWnd, &position, &size, m_Bitmap, &origin, &blend, ULW_ALPHA);
    // UpdateLayeredWindow moves and sizes without touching z-order, so the shadow is placed below
    // the parent again afterwards.
    PlaceBehindParent(0, 0, 0, 0, sys::SWP_NOMOVE | sys::SWP_NOSIZE);
}

void CWndShadow::PaintShadow(Bitmap32& bitmap, const sys::RECT& parentRect) const {
    // The parent hides the shadow under it; a side switched off hides it out to the edge.
    sys::RECT excluded = parentRect;
    // Bits 0x1, 0x2, 0x4 and 0x8 keep the left, top, right and bottom sides. With uFlag 0x0C and
    // the example bitmap, excluded becomes (0, 0, 409, 304), leaving only the right and bottom
    // strips.
    if (!(m_uFlag & 0x1)) excluded.left = 0;
    if (!(m_uFlag & 0x2)) excluded.top = 0;
    if (!(m_uFlag & 0x4)) excluded.right = bitmap.width;
    if (!(m_uFlag & 0x8)) excluded.bottom = bitmap.height;
    if (m_bImageLoaded) {
        PaintFromImage(bitmap, excluded);
    } else {
        PaintFromRegion(bitmap, parentRect, excluded);
    }
}

void CWndShadow::PaintFromImage(Bitmap32& bitmap, const sys::RECT& excluded) const {
    const int sw = m_Image.width, sh = m_Image.height, dw = bitmap.width, dh = bitmap.height;
    // With margins 9, 4, 9, 14 and a 418 by 318 bitmap, dx is {0, 9, 409, 418} and dy is {0, 4,
    // 304, 318}. The centre cell then matches the covered parent rectangle.
    const int sx[4] = {0, m_nLeft, sw - m_nRight, sw};
    const int sy[4] = {0, m_nTop, sh - m_nBottom, sh};
    const int dx[4] = {0, m_nLeft, dw - m_nRight, dw};
    const int dy[4] = {0, m_nTop, dh - m_nBottom, dh};
    // Corners keep their size, edge cells stretch along one axis and the centre along both. Cells
    // narrower than nothing are skipped by StretchPart.
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            StretchPart(bitmap, m_Image, dx[col], dy[row], dx[col + 1], dy[row + 1], sx[col], sy[row], sx[col + 1],
                        sy[row + 1], excluded);
        }
    }
}

void CWndShadow::PaintFromRegion(Bitmap32& bitmap, const sys::RECT& parentRect, const sys::RECT& excluded) const {
    // Windows here have no regions of their own: the shape is the parent's rectangle,
    // shifted by the offsets, full darkness inside and a linear fall-off outside.
    const sys::RECT shape{parentRect.left + m_nxOffset, parentRect.top + m_nyOffset, parentRect.right + m_nxOffset,
                          parentRect.bottom + m_nyOffset};
    // At least 1, so the division below never divides by zero.
    const int fade = static_cast<int>(std::max(1u, m_nSharpness));
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; ++x) {
            if (Inside(excluded, x, y)) continue;
            const int ddx = x < shape.left ? shape.left - x : (x >= shape.right ? x - shape.right + 1 : 0);
            const int ddy = y < shape.top ? shape.top - y : (y >= shape.bottom ? y - shape.bottom + 1 : 0);
            // d is the larger of the horizontal and vertical distance outside the shape. The first
            // pixel past the right or bottom edge counts as 1.
            const int d = std::max(ddx, ddy);
            if (d >= fade) continue;
            // With darkness 150 and sharpness 8: d = 0 gives 150, d = 3 gives 150 * 5 / 8 = 93,
            // and d of 8 or more paints nothing.
            const unsigned alpha = m_nDarkness * static_cast<unsigned>(fade - d) / static_cast<unsigned>(fade);
            bitmap.At(x, y) = ShadowPixel(alpha, m_Color);
        }
    }
}

void CWndShadow::ShowParentShadow() {
    // The first showing paints before showing, so the window never appears with a stale picture.
    m_Status |= SS_PARENTVISIBLE;
    if (!(m_Status & SS_VISABLE)) {
        m_Status |= SS_VISABLE;
        Update(m_hParent);
        sys::ShowWindow(m_hWnd, sys::SW_SHOWNA);
        m_bUpdate = true;
    } else {
        Update(m_hParent);
    }
}

void CWndShadow::OnParentMessage(sys::UINT message, sys::WPARAM wParam, sys::LPARAM lParam) {
    // A parent that is gone takes the shadow window with it.
    if (!sys::IsWindow(m_hParent)) {
        Destroy();
        return;
    }
    switch (message) {
        case sys::WM_DESTROY:
        case sys::WM_CLOSE:
            Destroy();
            break;
        case sys::WM_MOVE:
            if (m_Status & SS_VISABLE) {
                // After a minimize or restore command, one move repaints and clears the command.
                // While the last command is maximize, moves are ignored because the shadow is
                // hidden.
                if (m_nLastCommand == sys::SC_MINIMIZE || m_nLastCommand == sys::SC_RESTORE) {
                    m_nLastCommand = 0;
                    Update(m_hParent);
                } else if (m_nLastCommand != sys::SC_MAXIMIZE) {
                    Update(m_hParent);
                }
            }
            break;
        case sys::WM_SIZE:
            if (m_Status & SS_ENABLED) {
                if (wParam == sys::SIZE_MAXIMIZED || wParam == sys::SIZE_MINIMIZED) {
                    sys::ShowWindow(m_hWnd, sys::SW_HIDE);
                    m_Status &= static_cast<std::uint8_t>(~SS_VISABLE);
                } else if (sys::IsWindowVisible(m_hParent)) {
                    // m_WndSize holds the previous WM_SIZE lParam, with width in the low word and
                    // height in the high word. Going from 400x300 to 410x300 counts as growth and
                    // defers the paint, while shrinking repaints at once.
                    const bool grew = (lParam & 0xFFFF) > (m_WndSize & 0xFFFF) ||
                                      ((lParam >> 16) & 0xFFFF) > ((m_WndSize >> 16) & 0xFFFF);
                    if ((m_Status & SS_VISABLE) && grew) {
                        // Painting during the drag would lag behind it: the end of sizing paints.
                        m_Status |= SS_PARENTVISIBLE;
                        m_bUpdate = true;
                    } else {
                        ShowParentShadow();
                    }
                }
                m_WndSize = lParam;
            }
            break;
        case sys::WM_ACTIVATE:
        case sys::WM_WINDOWPOSCHANGING:
        case sys::WM_WINDOWPOSCHANGED:
            // Only modes 1 and 2 follow these messages. ShowShadow sets mode 1.
            if (m_nLastCommand != sys::SC_MAXIMIZE && (m_nMode == 1 || m_nMode == 2)) {
                if (m_nLastCommand == sys::SC_RESTORE) m_nLastCommand = 0;
                Update(m_hParent);
            }
            break;
        case sys::WM_SHOWWINDOW:
            if (m_Status & SS_ENABLED) {
                if (!wParam) {
                    sys::ShowWindow(m_hWnd, sys::SW_HIDE);
                    // Hiding clears both visibility bits, so the next show goes through
                    // ShowAsParent again.
                    m_Status &= static_cast<std::uint8_t>(~(SS_VISABLE | SS_PARENTVISIBLE));
                } else {
                    ShowAsParent(true);
                }
            }
            break;
        case sys::WM_SYSCOMMAND: {
            // The low four bits belong to the system; SC_RESTORE from a double click is 0xF122.
            const sys::WPARAM command = wParam & 0xFFF0;
            // m_nLastCommand is what the WM_MOVE and WM_ACTIVATE handlers read.
            m_nPrevCommand = command;
            m_nLastCommand = command;
            if (command == sys::SC_MAXIMIZE) {
                sys::ShowWindow(m_hWnd, sys::SW_HIDE);
                m_Status &= static_cast<std::uint8_t>(~SS_VISABLE);
            } else if (command == sys::SC_RESTORE && (m_Status & SS_ENABLED) && sys::IsWindowVisible(m_hParent)) {
                ShowParentShadow();
            }
            break;
        }
        case sys::WM_EXITSIZEMOVE:
            // Paints whatever was deferred during a drag.
            if (m_Status & SS_VISABLE) Update(m_hParent);
            break;
        default:
            break;
    }
}

void CWndShadow::ShowAsParent(bool beingShown) {
    // Resets m_Status to SS_ENABLED alone and rebuilds the visibility bits. The shadow shows only
    // when the parent is being shown or has WS_VISIBLE, and is neither minimized nor maximized.
    m_Status = SS_ENABLED;
    if (beingShown || (sys::GetWindowLongPtrW(m_hParent, sys::GWL_STYLE) & sys::WS_VISIBLE) != 0) {
        m_Status |= SS_PARENTVISIBLE;
        if (!sys::IsIconic(m_hParent) && !sys::IsZoomed(m_hParent)) m_Status |= SS_VISABLE;
    }
    if (m_Status & SS_VISABLE) {
        Update(m_hParent);
        sys::ShowWindow(m_hWnd, sys::SW_SHOWNA);
    } else {
        sys::ShowWindow(m_hWnd, sys::SW_HIDE);
    }
}

sys::LRESULT CWndShadow::WndProc(sys::HWND hwnd, sys::UINT message, sys::WPARAM wParam, sys::LPARAM lParam) {
    // Slot 0 starts at zero, so messages before WM_CREATE see a null self.
    auto* self = reinterpret_cast<CWndShadow*>(sys::GetWindowLongPtrW(hwnd, 0));
    switch (message) {
        case sys::WM_CREATE: {
            const auto* create = reinterpret_cast<const sys::CREATESTRUCTW*>(lParam);
            self = static_cast<CWndShadow*>(create->lpCreateParams);
            sys::SetWindowLongPtrW(hwnd, 0, reinterpret_cast<sys::LONG_PTR>(self));
            if (self != nullptr) self->m_hWnd = hwnd;
            // The poll timer runs for the shadow window's whole life, until WM_NCDESTROY kills it.
            sys::SetTimer(hwnd, kPollTimer, 200, nullptr);
            return 0;
        }
        case sys::WM_ERASEBKGND:
            return 1;
        case sys::WM_SHOWWINDOW:
            if (wParam && self != nullptr) {
                sys::SetWindowPos(hwnd, self->m_hParent, 0, 0, 0, 0,
                                  sys::SWP_NOMOVE | sys::SWP_NOSIZE | sys::SWP_NOACTIVATE);
            }
            return 0;
        case sys::WM_TIMER:
            if (wParam == kPollTimer && self != nullptr) {
                // Catches what the parent does without telling its frame (moved by another thread, say).
                if (sys::IsWindowVisible(self->m_hParent) && (self->m_Status & SS_ENABLED)) {
                    const sys::RECT rect = self->ShadowRect(self->m_hParent);
                    // Only a width change triggers a repaint here. Otherwise the window is moved
                    // when its top-left corner has drifted.
                    if (Width(rect) != self->m_nPaintedWidth) {
                        self->Update(self->m_hParent);
                    } else {
                        sys::RECT now;
                        sys::GetWindowRect(hwnd, &now);
                        if (now.left != rect.left || now.top != rect.top) {
                            self->PlaceBehindParent(rect.left, rect.top, 0, 0,
                                                    sys::SWP_NOSIZE | sys::SWP_NOOWNERZORDER);
                        }
                    }
                    if (!sys::IsWindowVisible(hwnd)) sys::ShowWindow(hwnd, sys::SW_SHOWNA);
                } else {
                    sys::ShowWindow(hwnd, sys::SW_HIDE);
                }
                return 0;
            }
            break;
        case sys::WM_NCDESTROY:
            sys::KillTimer(hwnd, kPollTimer);
            // Clears the slot so any later message finds no owner.
            sys::SetWindowLongPtrW(hwnd, 0, 0);
            return 0;
        default:
            break;
    }
    return sys::DefWindowProcW(hwnd, message, wParam, lParam);
}

namespace Plovis {

// Turning the shadow off destroys it through the destructor. Turning it on when a shadow already
// exists keeps the old one and ignores the new uFlag.
void CShadowFrameBase::ShowShadow(bool on, std::uint32_t uFlag) {
    if (!on) {
        m_pShadow.reset();
        return;
    }
    const sys::HWND hHost = HostWindow();
    if (!sys::IsWindow(hHost)) {
        SETUP_ASSERT_FAILED(kUnit, "IsWindow(hHost)");
        return;
    }
    if (m_pShadow) return;
    auto shadow = std::make_unique<CWndShadow>();
    // Margins and image must be set before Create, because Create may paint at once through
    // ShowAsParent. A failed image load is ignored and falls back to the computed shadow.
    shadow->SetImageMargins(9, 4, 9, 14);
    shadow->LoadShadowImage();
    shadow->SetMode(1);
    // If creation fails, the local pointer frees the shadow and m_pShadow stays empty.
    if (!shadow->Create(hHost)) return;
    // Each setter after Create calls Repaint, so a visible shadow may be repainted several times
    // here.
    shadow->SetSize(9);
    shadow->SetPosition(0, 5);
    shadow->SetSharpness(8);
    shadow->SetDarkness(150);
    shadow->SetColor(0x3C3C3C);
    shadow->SetFlag(uFlag);
    m_pShadow = std::move(shadow);
}

void CShadowFrameBase::ProcessMessage(sys::UINT message, sys::WPARAM wParam, sys::LPARAM lParam) {
    if (m_pShadow && m_pShadow->GetHwnd() != nullptr) m_pShadow->OnParentMessage(message, wParam, lParam);
}

// Hides when isBoolOrInt is false or value is true. Status 0 clears SS_ENABLED, which stops the
// timer and the WM_SIZE and WM_SHOWWINDOW handlers from showing it again.
void CShadowFrameBase::HideShadow(bool isBoolOrInt, bool value) {
    if (!m_pShadow || m_pShadow->GetHwnd() == nullptr) return;
    if (!isBoolOrInt || value) {
        m_pShadow->SetStatus(0);
        sys::ShowWindow(m_pShadow->GetHwnd(), sys::SW_HIDE);
    } else {
        m_pShadow->SetStatus(CWndShadow::SS_ENABLED);
        // Re-enabling paints against the host before showing, with activation.
        m_pShadow->Update(HostWindow());
        sys::ShowWindow(m_pShadow->GetHwnd(), sys::SW_SHOW);
    }
}

}  // namespace Plovis
