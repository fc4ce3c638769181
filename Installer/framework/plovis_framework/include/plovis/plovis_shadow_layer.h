// What the window shadow needs of COM and of GDI's layered windows, as far as this
// platform lacks it: result codes, the stream interface the image decoder reads, a
// 32-bit top-down bitmap, and UpdateLayeredWindow, which keeps the last picture pushed
// to each window so that it can be looked at (there is no screen to compose it on).
#pragma once
#include <cstdint>
#include <vector>

#include "sys/window.h"

namespace plovis_layer {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT STG_E_SEEKERROR = static_cast<HRESULT>(0x80030019u);
constexpr HRESULT HRESULT_RESOURCE_NOT_FOUND = static_cast<HRESULT>(0x80070716u);  // ERROR_RESOURCE_NAME_NOT_FOUND

// Interface ids, reduced to what QueryInterface tells apart here.
enum class IID { IUnknown, IStream, IDataObject, IDropSource, IEnumFORMATETC, Other };

// QueryInterface of an object with one interface besides IUnknown: hands out `self` as
// that interface, with a reference added.
template <class Iface, class Self>
HRESULT QueryOwnInterface(Self* self, IID iid, IID own, void** object) {
  if (object == nullptr) return E_INVALIDARG;
  if (iid == IID::IUnknown || iid == own) {
    *object = static_cast<Iface*>(self);
    self->AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// Release: the object deletes itself with its last reference.
template <class Self, class Counter>
ULONG ReleaseRef(Self* self, Counter& count) {
  const ULONG left = --count;
  if (left == 0) delete self;
  return left;
}

enum STREAM_SEEK : std::uint32_t { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
constexpr std::uint32_t STGTY_STREAM = 2;
struct STATSTG {
  std::uint32_t type = 0;
  std::uint64_t cbSize = 0;
};

struct IUnknown {
  virtual HRESULT QueryInterface(IID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

struct IStream : IUnknown {
  virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG count, ULONG* written) = 0;
  virtual HRESULT Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* position) = 0;
  virtual HRESULT SetSize(std::uint64_t size) = 0;
  virtual HRESULT CopyTo(IStream* to, std::uint64_t count, std::uint64_t* read, std::uint64_t* written) = 0;
  virtual HRESULT Commit(std::uint32_t flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t type) = 0;
  virtual HRESULT UnlockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t type) = 0;
  virtual HRESULT Stat(STATSTG* stat, std::uint32_t flags) = 0;
  virtual HRESULT Clone(IStream** stream) = 0;
};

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
  sys::LONG cx = 0;
  sys::LONG cy = 0;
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
  sys::POINT position;
  int width = 0;
  int height = 0;
  Bitmap32 bitmap;
  BLENDFUNCTION blend;
  std::uint32_t flags = 0;
  int updates = 0;  // how often the picture was pushed
};

// Needs WS_EX_LAYERED; places the window at the position with the size and keeps the picture.
bool UpdateLayeredWindow(sys::HWND hwnd, const sys::POINT* position, const SIZE* size,
                         const Bitmap32& source, const sys::POINT* sourcePoint,
                         const BLENDFUNCTION* blend, std::uint32_t flags);
// The picture of a window; nullptr when none was pushed (or the window is gone).
const LayeredPicture* GetLayeredPicture(sys::HWND hwnd);
void ForgetLayeredPicture(sys::HWND hwnd);

}  // namespace plovis_layer
