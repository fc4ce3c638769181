// Resizing a frame window that has no system frame: the borders of its client area
// act as the frame's edges and corners.
#pragma once
#include "sys/window.h"

namespace Plovis {

// Hit-test codes of WM_NCHITTEST.
constexpr int HTCLIENT = 1;
constexpr int HTLEFT = 10;
constexpr int HTRIGHT = 11;
constexpr int HTTOP = 12;
constexpr int HTTOPLEFT = 13;
constexpr int HTTOPRIGHT = 14;
constexpr int HTBOTTOM = 15;
constexpr int HTBOTTOMLEFT = 16;
constexpr int HTBOTTOMRIGHT = 17;

struct MINMAXINFO {
  sys::POINT ptReserved;
  sys::POINT ptMaxSize;
  sys::POINT ptMaxPosition;
  sys::POINT ptMinTrackSize;
  sys::POINT ptMaxTrackSize;
};

struct ResizeBorders {
  int left = 7;
  int top = 7;
  int right = 7;
  int bottom = 7;
  int corner = 0;
};

// The hit-test of a point in client coordinates of a client area width x height.
int HitTestClient(int width, int height, sys::POINT point, const ResizeBorders& borders, bool maximised);

class CResizeFrameBase {
 public:
  virtual ~CResizeFrameBase() = default;

  void EnableResize();
  bool ResizeEnabled() const { return m_bEnabled; }
  // Handles what a frameless resizable window must; false: not handled.
  bool ProcessMessage(sys::UINT message, sys::WPARAM wParam, sys::LPARAM lParam, sys::LRESULT* result);
  // A point in screen coordinates.
  int HitTest(sys::POINT point) const;

  void SetLimits(int minWidth, int minHeight, int maxWidth, int maxHeight);
  int MinWidth() const { return m_nMinWidth; }
  int MinHeight() const { return m_nMinHeight; }
  int MaxWidth() const { return m_nMaxWidth; }
  int MaxHeight() const { return m_nMaxHeight; }
  bool Maximised() const { return m_bMaximized; }
  bool Minimised() const { return m_bMinimized; }

 protected:
  virtual sys::HWND HostWindow() const = 0;
  // The work area of the window's monitor, for WM_GETMINMAXINFO.
  virtual sys::RECT WorkArea() const = 0;

 private:
  bool m_bEnabled = false;
  ResizeBorders m_borders;
  int m_nMinWidth = 0;
  int m_nMinHeight = 0;
  int m_nMaxWidth = 0;
  int m_nMaxHeight = 0;
  sys::RECT m_rcWorkArea;
  bool m_bMaximized = false;
  bool m_bMinimized = false;
};

}  // namespace Plovis
