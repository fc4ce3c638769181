// What the window shadow needs of COM and of GDI's layered windows, as far as this
// platform lacks it: result codes, the stream interface the image decoder reads, and the
// layered window's bitmap and UpdateLayeredWindow (sys/layered.h).
#pragma once
#include <cstdint>
#include <vector>

#include "sys/layered.h"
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

// The bitmap, UpdateLayeredWindow and its picture record belong to the window layer.
using sys::AC_SRC_ALPHA;
using sys::AC_SRC_OVER;
using sys::Bitmap32;
using sys::BLENDFUNCTION;
using sys::ForgetLayeredPicture;
using sys::GetLayeredPicture;
using sys::LayeredPicture;
using sys::SIZE;
using sys::ULW_ALPHA;
using sys::UpdateLayeredWindow;

}  // namespace plovis_layer
