// The Windows platform: winspool.drv and gdi32.dll, each loaded by name on
// first use, each entry point looked up on its own first call and bound once
// (a function-local static, so concurrent first calls bind once).
// Our declarations come first: windows.h defines macros of the same names.
#include "agent/win/platform.hpp"
#include "agent/win/syserr.hpp"

#include <windows.h>
#include <winspool.h>

// The records of records.hpp are handed to the Windows functions by pointer cast, so their sizes
// must equal the SDK structs; a mismatch stops the build. Only sizes are checked here, not field
// offsets.
static_assert(sizeof(qv::printerInfo2) == sizeof(PRINTER_INFO_2W));
static_assert(sizeof(qv::jobInfo1) == sizeof(JOB_INFO_1W));
static_assert(sizeof(qv::docInfoW) == sizeof(DOCINFOW));
static_assert(sizeof(qv::bmiHeader) == sizeof(BITMAPINFOHEADER));

namespace qv {

namespace {

HMODULE spoolerLib() {
  // LOAD_LIBRARY_SEARCH_SYSTEM32 loads only from the system directory. The static is initialized
  // once, even under concurrent first calls. A failed load stays null, and every spooler call then
  // returns missing().
  static HMODULE lib = LoadLibraryExW(L"winspool.drv", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return lib;
}

HMODULE gdiLib() {
  static HMODULE lib = LoadLibraryExW(L"gdi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return lib;
}

template <class Fn>
Fn entry(HMODULE lib, const char* name) {
  // GetProcAddress gives a generic function pointer, and going through void* converts it to the
  // typed pointer Fn. A null library yields a null pointer without any lookup.
  return lib ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(lib, name))) : nullptr;
}

// Declares a static fn inside the calling method, so each entry point is looked up once; a lookup
// that fails stays null for the life of the process.
#define QV_SPOOL(name, type) static const auto fn = entry<type>(spoolerLib(), name)
#define QV_GDI(name, type) static const auto fn = entry<type>(gdiLib(), name)

// A library or entry point that cannot be found fails like the call would.
Ret missing() { return Ret{0, ERROR_PROC_NOT_FOUND}; }

// char16_t and wchar_t are both 16-bit on Windows, so the text is passed as it is. const is cast
// away for signatures declared with LPWSTR.
LPWSTR wide(const char16_t* s) { return const_cast<LPWSTR>(reinterpret_cast<LPCWSTR>(s)); }
// DWORD is an unsigned 32-bit type on Windows, so the pointer is reinterpreted rather than copied.
LPDWORD dw(std::uint32_t* p) { return reinterpret_cast<LPDWORD>(p); }

template <class R>
Ret done(R r) {
  // Read first thing after fn has returned, since fn's result is the argument, so no other call
  // can overwrite the last-error value.
  DWORD e = GetLastError();
  // BOOL, int and DWORD results all widen into intptr_t, so a StartDocPrinterW job id, 0 on
  // failure, survives unchanged.
  return Ret{static_cast<std::intptr_t>(r), e};
}

class WindowsPlatform : public Platform {
public:
  Ret EnumPrintersW(std::uint32_t flags, const char16_t* name, std::uint32_t level, unsigned char* buf,
                    std::uint32_t size, std::uint32_t* needed, std::uint32_t* returned) override {
    QV_SPOOL("EnumPrintersW", BOOL(WINAPI*)(DWORD, LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD));
    // A missing library or entry point gives result 0 with ERROR_PROC_NOT_FOUND, the failure shape
    // of the BOOL calls.
    if (!fn) return missing();
    return done(fn(flags, wide(name), level, buf, size, dw(needed), dw(returned)));
  }
  Ret GetDefaultPrinterW(char16_t* buf, std::uint32_t* size) override {
    QV_SPOOL("GetDefaultPrinterW", BOOL(WINAPI*)(LPWSTR, LPDWORD));
    if (!fn) return missing();
    return done(fn(wide(buf), dw(size)));
  }
  Ret OpenPrinterW(const char16_t* name, Handle* printer, const void* defaults) override {
    QV_SPOOL("OpenPrinterW", BOOL(WINAPI*)(LPWSTR, LPHANDLE, LPVOID));
    if (!fn) return missing();
    HANDLE h = nullptr;
    Ret r = done(fn(wide(name), &h, const_cast<void*>(defaults)));
    // The caller's handle is written only on success; on failure it keeps its value.
    if (r.r) *printer = reinterpret_cast<Handle>(h);
    return r;
  }
  Ret GetPrinterW(Handle printer, std::uint32_t level, unsigned char* buf, std::uint32_t size,
                  std::uint32_t* needed) override {
    QV_SPOOL("GetPrinterW", BOOL(WINAPI*)(HANDLE, DWORD, LPBYTE, DWORD, LPDWORD));
    if (!fn) return missing();
    return done(fn(reinterpret_cast<HANDLE>(printer), level, buf, size, dw(needed)));
  }
  Ret StartDocPrinterW(Handle printer, std::uint32_t level, const docInfo1* doc) override {
    // StartDocPrinterW returns a DWORD job id, or 0 on failure.
    QV_SPOOL("StartDocPrinterW", DWORD(WINAPI*)(HANDLE, DWORD, LPBYTE));
    if (!fn) return missing();
    return done(fn(reinterpret_cast<HANDLE>(printer), level,
                   reinterpret_cast<LPBYTE>(const_cast<docInfo1*>(doc))));
  }
  Ret StartPagePrinter(Handle printer) override {
    QV_SPOOL("StartPagePrinter", BOOL(WINAPI*)(HANDLE));
    if (!fn) return missing();
    return done(fn(reinterpret_cast<HANDLE>(printer)));
  }
  Ret WritePrinter(Handle printer, const void* data, std::uint32_t count, std::uint32_t* written) override {
    QV_SPOOL("WritePrinter", BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD));
    if (!fn) return missing();
    return done(fn(reinterpret_cast<HANDLE>(printer), const_cast<void*>(data), count, dw(written)));
  }
  Ret EndPagePrinter(Handle printer) override {
    QV_SPOOL("EndPagePrinter", BOOL(WINAPI*)(HANDLE));
    if (!fn) return missing();
    return done(fn(reinterpret_cast<HANDLE>(printer)));
  }
  Ret EndDocPrinter(Handle printer) override {
    QV_SPOOL("EndDocPrinter", BOOL(WINAPI*)(HANDLE));
    if (!fn) return missing();
    return done(fn(reinterpret_cast<HANDLE>(printer)));
  }
  Ret ClosePrinter(Handle printer) override {
    QV_SPOOL("ClosePrinter", BOOL(WINAPI*)(HANDLE));
    if (!fn) return missing();
    return done(fn(reinterpret_cast<HANDLE>(printer)));
  }
  Ret GetJobW(Handle printer, std::uint32_t jobId, std::uint32_t level, unsigned char* buf, std::uint32_t size,
              std::uint32_t* needed) override {
    QV_SPOOL("GetJobW", BOOL(WINAPI*)(HANDLE, DWORD, DWORD, LPBYTE, DWORD, LPDWORD));
    if (!fn) return missing();
    return done(fn(reinterpret_cast<HANDLE>(printer), jobId, level, buf, size, dw(needed)));
  }
  Ret SetJobW(Handle printer, std::uint32_t jobId, std::uint32_t level, unsigned char* job,
              std::uint32_t command) override {
    QV_SPOOL("SetJobW", BOOL(WINAPI*)(HANDLE, DWORD, DWORD, LPBYTE, DWORD));
    if (!fn) return missing();
    return done(fn(reinterpret_cast<HANDLE>(printer), jobId, level, job, command));
  }

  Ret CreateDCW(const char16_t* driver, const char16_t* device, const char16_t* output, const void* init) override {
    QV_GDI("CreateDCW", HDC(WINAPI*)(LPCWSTR, LPCWSTR, LPCWSTR, const void*));
    if (!fn) return missing();
    // The HDC becomes the integer DC handle; a null HDC, the failure value, becomes 0.
    return done(reinterpret_cast<std::intptr_t>(fn(wide(driver), wide(device), wide(output), init)));
  }
  Ret GetDeviceCaps(DC dc, int index) override {
    QV_GDI("GetDeviceCaps", int(WINAPI*)(HDC, int));
    if (!fn) return missing();
    // A missing gdi32 entry point gives 0, which printImage reads as no page size.
    return done(fn(reinterpret_cast<HDC>(dc), index));
  }
  Ret StartDocW(DC dc, const docInfoW* doc) override {
    // docInfoW is passed straight through as DOCINFOW, relying on the size check at the top.
    QV_GDI("StartDocW", int(WINAPI*)(HDC, const docInfoW*));
    if (!fn) return missing();
    return done(fn(reinterpret_cast<HDC>(dc), doc));
  }
  Ret StartPage(DC dc) override {
    QV_GDI("StartPage", int(WINAPI*)(HDC));
    if (!fn) return missing();
    return done(fn(reinterpret_cast<HDC>(dc)));
  }
  Ret StretchDIBits(DC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                    int srcHeight, const void* bits, const bmiHeader* info, std::uint32_t usage,
                    std::uint32_t rop) override {
    QV_GDI("StretchDIBits",
           int(WINAPI*)(HDC, int, int, int, int, int, int, int, int, const void*, const bmiHeader*, UINT, DWORD));
    if (!fn) return missing();
    return done(fn(reinterpret_cast<HDC>(dc), xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight,
                   bits, info, usage, rop));
  }
  Ret EndPage(DC dc) override {
    QV_GDI("EndPage", int(WINAPI*)(HDC));
    if (!fn) return missing();
    return done(fn(reinterpret_cast<HDC>(dc)));
  }
  Ret EndDoc(DC dc) override {
    QV_GDI("EndDoc", int(WINAPI*)(HDC));
    if (!fn) return missing();
    return done(fn(reinterpret_cast<HDC>(dc)));
  }
  Ret AbortDoc(DC dc) override {
    QV_GDI("AbortDoc", int(WINAPI*)(HDC));
    if (!fn) return missing();
    return done(fn(reinterpret_cast<HDC>(dc)));
  }
  Ret DeleteDC(DC dc) override {
    QV_GDI("DeleteDC", BOOL(WINAPI*)(HDC));
    if (!fn) return missing();
    return done(fn(reinterpret_cast<HDC>(dc)));
  }

  // The message text for a last-error code comes from sysErrorText.
  std::string errorText(std::uint32_t code) override { return sysErrorText(code); }
};

}  // namespace

// One instance for the process, built on first use; each method binds its own entry point lazily.
Platform& systemPlatform() {
  static WindowsPlatform p;
  return p;
}

}  // namespace qv
