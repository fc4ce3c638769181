// Layered windows with a per-pixel-alpha picture: UpdateLayeredWindow and the record of
// what each window was last given.
//
// Usage: fill a Bitmap32 (premultiplied 0xAARRGGBB, rows top-down) and call
// UpdateLayeredWindow(hwnd, &position, &size, bitmap, &sourcePoint, &blend, ULW_ALPHA) on
// a WS_EX_LAYERED window. The picture becomes what the window shows (on a display: an
// RGBA window; a compositor blends it) and stays readable with GetLayeredPicture.
#pragma once
#include <cstdint>
#include <vector>

#include "sys/window.h"

namespace sys {

// A 32-bit top-down DIB: pixels are 0xAARRGGBB words (B, G, R, A in memory), premultiplied.
struct Bitmap32 {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  void Create(int w, int h) {
    width = w > 0 ? w : 0;
    height = h > 0 ? h : 0;
    pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  }
  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  std::uint32_t& At(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

struct SIZE {
  LONG cx = 0;
  LONG cy = 0;
};

constexpr std::uint32_t ULW_ALPHA = 0x2;
constexpr std::uint8_t AC_SRC_OVER = 0;
constexpr std::uint8_t AC_SRC_ALPHA = 1;
struct BLENDFUNCTION {
  std::uint8_t BlendOp = AC_SRC_OVER;
  std::uint8_t BlendFlags = 0;
  std::uint8_t SourceConstantAlpha = 255;
  std::uint8_t AlphaFormat = 0;
};

// What a layered window shows: the last picture pushed with UpdateLayeredWindow.
struct LayeredPicture {
  POINT position;
  int width = 0;
  int height = 0;
  Bitmap32 bitmap;
  BLENDFUNCTION blend;
  std::uint32_t flags = 0;
  int updates = 0;  // how often the picture was pushed
};

// Needs WS_EX_LAYERED; places the window at the position with the size and keeps the picture.
bool UpdateLayeredWindow(HWND hwnd, const POINT* position, const SIZE* size,
                         const Bitmap32& source, const POINT* sourcePoint,
                         const BLENDFUNCTION* blend, std::uint32_t flags);
// The picture of a window; nullptr when none was pushed (or the window is gone).
const LayeredPicture* GetLayeredPicture(HWND hwnd);
void ForgetLayeredPicture(HWND hwnd);


}  // namespace sys
