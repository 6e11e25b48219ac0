// A platform without printers: the size query reports nothing and no printer
// opens. It stands in where no print system is bound.
#include "agent/win/platform.hpp"

namespace qv {

namespace {

// The last-error value that every failing call reports; errorText gives the same text whatever the
// code.
constexpr std::uint32_t kNoPrinter = 1801;

class NoPrinters : public Platform {
public:
  // Enumeration succeeds with nothing: result 0 and last-error 0, with needed and returned both
  // set to 0, so a caller sizing a buffer finds no printers to fetch. Both pointers must be valid,
  // since they are written unconditionally.
  Ret EnumPrintersW(std::uint32_t, const char16_t*, std::uint32_t, unsigned char*, std::uint32_t,
                    std::uint32_t* needed, std::uint32_t* returned) override {
    *needed = 0;
    *returned = 0;
    return Ret{0, 0};
  }
  Ret GetDefaultPrinterW(char16_t*, std::uint32_t*) override { return Ret{0, kNoPrinter}; }
  // No printer opens, so *printer keeps whatever value it had.
  Ret OpenPrinterW(const char16_t*, Handle*, const void*) override { return Ret{0, kNoPrinter}; }
  Ret GetPrinterW(Handle, std::uint32_t, unsigned char*, std::uint32_t, std::uint32_t*) override {
    return Ret{0, kNoPrinter};
  }
  Ret StartDocPrinterW(Handle, std::uint32_t, const docInfo1*) override { return Ret{0, kNoPrinter}; }
  Ret StartPagePrinter(Handle) override { return Ret{0, kNoPrinter}; }
  Ret WritePrinter(Handle, const void*, std::uint32_t, std::uint32_t*) override { return Ret{0, kNoPrinter}; }
  Ret EndPagePrinter(Handle) override { return Ret{0, kNoPrinter}; }
  Ret EndDocPrinter(Handle) override { return Ret{0, kNoPrinter}; }
  Ret ClosePrinter(Handle) override { return Ret{0, kNoPrinter}; }
  Ret GetJobW(Handle, std::uint32_t, std::uint32_t, unsigned char*, std::uint32_t, std::uint32_t*) override {
    return Ret{0, kNoPrinter};
  }
  Ret SetJobW(Handle, std::uint32_t, std::uint32_t, unsigned char*, std::uint32_t) override {
    return Ret{0, kNoPrinter};
  }
  Ret CreateDCW(const char16_t*, const char16_t*, const char16_t*, const void*) override {
    return Ret{0, kNoPrinter};
  }
  Ret GetDeviceCaps(DC, int) override { return Ret{0, kNoPrinter}; }
  // These GDI calls return -1, and printImage treats StartDocW and StartPage results at or below 0
  // as failure.
  Ret StartDocW(DC, const docInfoW*) override { return Ret{-1, kNoPrinter}; }
  Ret StartPage(DC) override { return Ret{-1, kNoPrinter}; }
  Ret StretchDIBits(DC, int, int, int, int, int, int, int, int, const void*, const bmiHeader*, std::uint32_t,
                    std::uint32_t) override {
    // A result of 0 is a failed draw for printImage.
    return Ret{0, kNoPrinter};
  }
  Ret EndPage(DC) override { return Ret{-1, kNoPrinter}; }
  Ret EndDoc(DC) override { return Ret{-1, kNoPrinter}; }
  Ret AbortDoc(DC) override { return Ret{-1, kNoPrinter}; }
  Ret DeleteDC(DC) override { return Ret{0, kNoPrinter}; }
  std::string errorText(std::uint32_t) override { return "no printer of that name"; }
};

}  // namespace

// One instance for the process, built on first use.
Platform& systemPlatform() {
  static NoPrinters p;
  return p;
}

}  // namespace qv
