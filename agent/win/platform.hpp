#pragma once
// The one seam through which all printer access passes: the spooler calls
// (winspool.drv) and the GDI calls (gdi32.dll), with the arguments and results
// of the Windows functions of the same names. Every call gives its result and
// the last-error value it left.
//
// Implementations: the real DLLs on Windows, CUPS on Linux, and an in-memory
// spooler for tests.
#include <cstdint>
#include <string>

#include "agent/win/records.hpp"

namespace qv {

using Handle = std::uintptr_t;  // a printer handle (HANDLE)
using DC = std::uintptr_t;      // a device context (HDC)

struct Ret {
  std::intptr_t r = 0;     // the call's result
  std::uint32_t err = 0;   // the last-error value right after the call
};

class Platform {
public:
  virtual ~Platform() = default;

  // winspool.drv
  virtual Ret EnumPrintersW(std::uint32_t flags, const char16_t* name, std::uint32_t level, unsigned char* buf,
                            std::uint32_t size, std::uint32_t* needed, std::uint32_t* returned) = 0;
  virtual Ret GetDefaultPrinterW(char16_t* buf, std::uint32_t* size) = 0;
  virtual Ret OpenPrinterW(const char16_t* name, Handle* printer, const void* defaults) = 0;
  virtual Ret GetPrinterW(Handle printer, std::uint32_t level, unsigned char* buf, std::uint32_t size,
                          std::uint32_t* needed) = 0;
  virtual Ret StartDocPrinterW(Handle printer, std::uint32_t level, const docInfo1* doc) = 0;
  virtual Ret StartPagePrinter(Handle printer) = 0;
  virtual Ret WritePrinter(Handle printer, const void* data, std::uint32_t count, std::uint32_t* written) = 0;
  virtual Ret EndPagePrinter(Handle printer) = 0;
  virtual Ret EndDocPrinter(Handle printer) = 0;
  virtual Ret ClosePrinter(Handle printer) = 0;
  virtual Ret GetJobW(Handle printer, std::uint32_t jobId, std::uint32_t level, unsigned char* buf,
                      std::uint32_t size, std::uint32_t* needed) = 0;
  virtual Ret SetJobW(Handle printer, std::uint32_t jobId, std::uint32_t level, unsigned char* job,
                      std::uint32_t command) = 0;

  // gdi32.dll
  virtual Ret CreateDCW(const char16_t* driver, const char16_t* device, const char16_t* output,
                        const void* init) = 0;
  virtual Ret GetDeviceCaps(DC dc, int index) = 0;
  virtual Ret StartDocW(DC dc, const docInfoW* doc) = 0;
  virtual Ret StartPage(DC dc) = 0;
  virtual Ret StretchDIBits(DC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                            int srcWidth, int srcHeight, const void* bits, const bmiHeader* info,
                            std::uint32_t usage, std::uint32_t rop) = 0;
  virtual Ret EndPage(DC dc) = 0;
  virtual Ret EndDoc(DC dc) = 0;
  virtual Ret AbortDoc(DC dc) = 0;
  virtual Ret DeleteDC(DC dc) = 0;

  // The message for a last-error value of this platform's calls.
  virtual std::string errorText(std::uint32_t code) = 0;
};

// The process's own platform: the Windows DLLs, or CUPS on Linux.
Platform& systemPlatform();

inline constexpr std::uint32_t PRINTER_ENUM_LOCAL = 0x2;
inline constexpr std::uint32_t PRINTER_ENUM_CONNECTIONS = 0x4;
inline constexpr std::uint32_t DIB_RGB_COLORS = 0;
inline constexpr std::uint32_t SRCCOPY = 0xCC0020;

}  // namespace qv
