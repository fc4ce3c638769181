/*
 * Decides how the mouse position maps to borders and corners of a window without a system frame,
 * and handles the frame messages for it. HitTestClient tests rectangles in order: the inner client
 * area, the four enlarged corner squares (bottom-right first), then the four edge strips.
 * CResizeFrameBase::ProcessMessage does nothing until EnableResize sets m_bEnabled. Its WM_SIZE
 * handling records the maximized and minimized state, which WM_GETMINMAXINFO and the hit test then
 * read.
 */
#include "plovis/plovis_resize.h"

namespace Plovis {

namespace {

bool In(int x, int y, int left, int top, int right, int bottom) {
  // Half-open test: left and top are inside, right and bottom are not.
  return x >= left && x < right && y >= top && y < bottom;
}

}  // namespace

int HitTestClient(int width, int height, sys::POINT pt, const ResizeBorders& b, bool maximised) {
  // A maximized window cannot be resized, so the whole area counts as client.
  if (maximised) return HTCLIENT;
  const int x = pt.x, y = pt.y;
  if (In(x, y, b.left, b.top, width - b.right, height - b.bottom)) return HTCLIENT;
  // Corner zones reach k + 1 pixels past the border. With width 400, height 300, all borders 4 and
  // corner 8, the bottom-right zone starts at x = 387 and y = 287. So (395, 295) gives
  // HTBOTTOMRIGHT, and (200, 2) falls through to HTTOP.
  const int k = b.corner;
  // Corners are tested before edges, so a point in both counts as a corner. Bottom-right wins any
  // overlap on very small windows.
  if (In(x, y, width - (b.right + k + 1), height - (b.bottom + k + 1), width, height)) return HTBOTTOMRIGHT;
  if (In(x, y, 0, 0, b.left + k + 1, b.top + k + 1)) return HTTOPLEFT;
  if (In(x, y, width - (b.right + k + 1), 0, width, b.top + k + 1)) return HTTOPRIGHT;
  if (In(x, y, 0, height - (b.bottom + k + 1), b.left + k + 1, height)) return HTBOTTOMLEFT;
  if (In(x, y, width - b.right, 0, width, height)) return HTRIGHT;
  if (In(x, y, 0, height - b.bottom, width, height)) return HTBOTTOM;
  if (In(x, y, 0, 0, width, b.top)) return HTTOP;
  if (In(x, y, 0, 0, b.left, height)) return HTLEFT;
  return HTCLIENT;
}

// The flag is set even when the host window does not exist yet. WS_THICKFRAME is added only to an
// existing window.
void CResizeFrameBase::EnableResize() {
  m_bEnabled = true;
  const sys::HWND hwnd = HostWindow();
  if (sys::IsWindow(hwnd)) {
    sys::SetWindowLongW(hwnd, sys::GWL_STYLE, sys::GetWindowLongW(hwnd, sys::GWL_STYLE) | sys::WS_THICKFRAME);
  }
}

// Zero or negative values leave the system's own track size untouched (see WM_GETMINMAXINFO).
void CResizeFrameBase::SetLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) {
  m_nMinWidth = minWidth;
  m_nMinHeight = minHeight;
  m_nMaxWidth = maxWidth;
  m_nMaxHeight = maxHeight;
}

int CResizeFrameBase::HitTest(sys::POINT point) const {
  const sys::HWND hwnd = HostWindow();
  sys::RECT window, client;
  sys::GetWindowRect(hwnd, &window);
  sys::GetClientRect(hwnd, &client);
  // The point is made window-relative but measured against the client size. ProcessMessage
  // swallows WM_NCCALCSIZE, so the two are expected to coincide.
  const sys::POINT local{point.x - window.left, point.y - window.top};
  return HitTestClient(client.right - client.left, client.bottom - client.top, local, m_borders, m_bMaximized);
}

bool CResizeFrameBase::ProcessMessage(sys::UINT message, sys::WPARAM wParam, sys::LPARAM lParam,
                                      sys::LRESULT* result) {
  if (!m_bEnabled) return false;
  const sys::HWND hwnd = HostWindow();
  switch (message) {
    case sys::WM_SIZE:
      // Any other size type clears only m_bMaximized. m_bMinimized stays set until a maximize, and
      // WM_GETMINMAXINFO reads it.
      if (wParam == sys::SIZE_MAXIMIZED) {
        m_bMaximized = true;
        m_bMinimized = false;
      } else if (wParam == sys::SIZE_MINIMIZED) {
        m_bMinimized = true;
        m_bMaximized = false;
      } else {
        m_bMaximized = false;
      }
      return false;
    case sys::WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      if (info == nullptr) return false;
      if (m_nMinWidth > 0) info->ptMinTrackSize.x = m_nMinWidth;
      if (m_nMinHeight > 0) info->ptMinTrackSize.y = m_nMinHeight;
      // While minimized, the current work area is saved. A later maximize straight from the
      // minimized state sizes to that saved area rather than the current one.
      const sys::RECT work = WorkArea();
      info->ptMaxPosition = {0, 0};
      const sys::LONG style = sys::GetWindowLongW(hwnd, sys::GWL_STYLE);
      if (style & sys::WS_MAXIMIZE) {
        const sys::RECT& r = m_bMinimized ? m_rcWorkArea : work;
        info->ptMaxSize = {r.right - r.left, r.bottom - r.top};
      } else if (style & sys::WS_MINIMIZE) {
        m_rcWorkArea = work;
      } else {
        if (m_nMaxWidth > 0) info->ptMaxTrackSize.x = m_nMaxWidth;
        if (m_nMaxHeight > 0) info->ptMaxTrackSize.y = m_nMaxHeight;
      }
      // Returning false reports the message as not consumed, even though the limits were written
      // into info.
      return false;
    }
    case sys::WM_NCCALCSIZE:
    case sys::WM_NCPAINT:
      *result = 0;
      return true;
    case sys::WM_NCHITTEST: {
      // Coordinates are packed as signed 16-bit words, so positions left of or above the primary
      // screen stay negative. A low word of 0xFFF6 gives -10.
      const sys::POINT pt{static_cast<sys::LONG>(static_cast<std::int16_t>(lParam & 0xFFFF)),
                          static_cast<sys::LONG>(static_cast<std::int16_t>((lParam >> 16) & 0xFFFF))};
      *result = HitTest(pt);
      return true;
    }
    case sys::WM_NCACTIVATE:
      // For a window that is not iconic, the result is TRUE when deactivating (wParam 0) and FALSE
      // otherwise. The message is reported as handled.
      if (sys::IsIconic(hwnd)) return false;
      *result = wParam == 0 ? sys::TRUE : sys::FALSE;
      return true;
    default:
      return false;
  }
}

}  // namespace Plovis
