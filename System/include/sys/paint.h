// Painting: update regions, WM_PAINT and a cairo context for the client area.
//
// Usage (in a window procedure):
//     case WM_PAINT: {
//       sys::PAINTSTRUCT ps;
//       sys::HDC dc = sys::BeginPaint(hwnd, &ps);
//       cairo_t* cr = sys::GetCairo(dc);   // client coordinates, clipped to ps.rcPaint
//       ... draw with cairo / pangocairo ...
//       sys::EndPaint(hwnd, &ps);
//       return 0;
//     }
// Every window has a picture of its client area (a cairo image surface, ARGB32); painting
// draws into it with or without a display, and a native window shows it. InvalidateRect
// asks for WM_PAINT, which comes after posted messages and input and before WM_TIMER; a
// thread's windows are painted at most once a frame (16 ms) from the queue, so a stream
// of changes is painted once per frame (UpdateWindow still paints at once).
// RenderWindowToPng paints a window afresh and writes the picture (tests, tools, docs).
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "sys/window.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace sys {

struct HDC__;
using HDC = HDC__*;

struct PAINTSTRUCT {
    HDC hdc = nullptr;
    BOOL fErase = FALSE;
    RECT rcPaint;
    BOOL fRestore = FALSE;
    BOOL fIncUpdate = FALSE;
    BYTE rgbReserved[32] = {};
};

// Adds `rect` (null: the whole client area) to the window's update region. Any thread.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
// Takes `rect` (null: all) out of the update region.
BOOL ValidateRect(HWND hwnd, const RECT* rect);
// Sends WM_PAINT at once when the update region is not empty (owner thread).
BOOL UpdateWindow(HWND hwnd);
// The bounding rectangle of the update region; FALSE when it is empty.
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);
// Starts painting: the cairo context draws into the window's picture, clipped to the
// update region, which becomes empty. Owner thread only.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
// A context for drawing outside WM_PAINT (whole client area); give it back with ReleaseDC.
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);
// The cairo context of a device context (valid until EndPaint/ReleaseDC).
cairo_t* GetCairo(HDC dc);
// How many times the window was painted (BeginPaint) so far.
long PaintCount(HWND hwnd);
// Whether a window of the calling thread has something to paint that waits for the next
// frame: a loop that runs messages until none is left waits for that paint too
// (WaitMessage returns when it is due).
BOOL IsPaintHeldBack();

// Paints the whole window now (WM_PAINT on the calling thread, which must own it) and
// writes its client area as a PNG file. FALSE when the window is not this thread's or the
// file cannot be written.
BOOL RenderWindowToPng(HWND hwnd, const std::filesystem::path& file);
// As RenderWindowToPng into memory: width x height pixels, 0xAARRGGBB, premultiplied,
// rows top-down.
BOOL RenderWindowPixels(HWND hwnd, std::vector<std::uint32_t>* pixels, int* width, int* height);
// Makes the window's picture, at the size its client area has now, on a thread of its
// own, so that a window about to be shown finds it made, and its memory written once,
// at its first paint (on a virtual machine the first write to fresh memory is the
// costly part). A picture of another size is made afresh at that paint as before. FALSE
// when the window is not the calling thread's or already has a picture or one in making.
BOOL PrepareWindowPicture(HWND hwnd);
// The window's current picture as it is (nothing repainted); a new reference the caller
// must cairo_surface_destroy, null when it has none yet. Owner thread only.
cairo_surface_t* GetWindowPicture(HWND hwnd);

}  // namespace sys
