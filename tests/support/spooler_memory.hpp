#pragma once
// An in-memory spooler and GDI behind the platform seam, for tests: printers,
// the default printer, job states, failures and short writes are scripted, and
// every call is recorded with its arguments, in order.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agent/win/platform.hpp"

namespace qv {

class MemorySpooler : public Platform {
public:
  struct PrinterSetup : PrinterRecord {
    // Page metrics of the printer's device context: HORZRES, VERTRES, LOGPIXELSX, LOGPIXELSY.
    int horzRes = 576, vertRes = 8000, dpiX = 203, dpiY = 203;
  };
  static constexpr std::int64_t kGone = -1;  // in a job script: the read fails

  MemorySpooler();
  explicit MemorySpooler(std::vector<PrinterSetup> printers);

  // Set-up; call before the calls under test.
  void addPrinter(PrinterSetup p);
  void setDefault(std::string name);
  // Job statuses that successive GetJobW reads of any job give; the last one
  // repeats. Empty: the read fails at once (the job has left the queue).
  void scriptJobs(std::vector<std::int64_t> statuses);
  // The same for one job id (ids count from 1).
  void scriptJob(std::uint32_t jobId, std::vector<std::int64_t> statuses);
  // The nth call of that name (counting from 1; 0 for every call) fails with
  // the result and last-error value given.
  void fail(const std::string& call, std::uint32_t err, int nth = 0, std::intptr_t result = 0);
  // Each WritePrinter takes at most this many bytes (0: all it is given).
  void shortWrites(std::uint32_t max);
  // The size queries of EnumPrintersW report nothing.
  void noSize();
  // StretchDIBits returns this instead of the band's row count.
  void stretchResult(std::intptr_t r);
  // Written data is not kept (benchmarks of large jobs).
  void discardData();
  // Calls block until release() (tests of the print lock).
  void holdJobs(bool hold);
  void release();

  // What happened.
  std::vector<std::string> calls() const;
  void clearCalls();
  std::string document(std::uint32_t jobId) const;  // the bytes written to a RAW job
  std::uint32_t jobs() const;                      // documents started
  struct Band {
    int destWidth, destHeight, srcY, srcHeight;
    std::string rows;  // the source rows' bytes
  };
  std::vector<Band> bands(std::uint32_t jobId) const;

  Ret EnumPrintersW(std::uint32_t flags, const char16_t* name, std::uint32_t level, unsigned char* buf,
                    std::uint32_t size, std::uint32_t* needed, std::uint32_t* returned) override;
  Ret GetDefaultPrinterW(char16_t* buf, std::uint32_t* size) override;
  Ret OpenPrinterW(const char16_t* name, Handle* printer, const void* defaults) override;
  Ret GetPrinterW(Handle printer, std::uint32_t level, unsigned char* buf, std::uint32_t size,
                  std::uint32_t* needed) override;
  Ret StartDocPrinterW(Handle printer, std::uint32_t level, const docInfo1* doc) override;
  Ret StartPagePrinter(Handle printer) override;
  Ret WritePrinter(Handle printer, const void* data, std::uint32_t count, std::uint32_t* written) override;
  Ret EndPagePrinter(Handle printer) override;
  Ret EndDocPrinter(Handle printer) override;
  Ret ClosePrinter(Handle printer) override;
  Ret GetJobW(Handle printer, std::uint32_t jobId, std::uint32_t level, unsigned char* buf, std::uint32_t size,
              std::uint32_t* needed) override;
  Ret SetJobW(Handle printer, std::uint32_t jobId, std::uint32_t level, unsigned char* job,
              std::uint32_t command) override;
  Ret CreateDCW(const char16_t* driver, const char16_t* device, const char16_t* output, const void* init) override;
  Ret GetDeviceCaps(DC dc, int index) override;
  Ret StartDocW(DC dc, const docInfoW* doc) override;
  Ret StartPage(DC dc) override;
  Ret StretchDIBits(DC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                    int srcHeight, const void* bits, const bmiHeader* info, std::uint32_t usage,
                    std::uint32_t rop) override;
  Ret EndPage(DC dc) override;
  Ret EndDoc(DC dc) override;
  Ret AbortDoc(DC dc) override;
  Ret DeleteDC(DC dc) override;
  std::string errorText(std::uint32_t code) override;

private:
  struct Job {
    std::string data;
    std::vector<Band> bands;
    std::vector<std::int64_t> script;
    std::size_t reads = 0;
    bool deleted = false;
  };
  struct Failure {
    std::string call;
    std::uint32_t err;
    int nth;
    std::intptr_t result;
  };

  // Records the call; true with ret set when it is scripted to fail.
  bool record(const std::string& name, const std::string& args, Ret& ret);
  std::uint32_t newJob();  // a job with its status script
  const PrinterSetup* printerOf(Handle h) const;
  const PrinterSetup* printerOfDC(DC dc) const;

  mutable std::mutex m_;
  std::vector<PrinterSetup> printers_;
  std::string default_;
  bool hasDefault_ = false;
  std::vector<std::int64_t> jobScript_;
  std::map<std::uint32_t, std::vector<std::int64_t>> jobScripts_;
  std::vector<Failure> failures_;
  std::map<std::string, int> counts_;
  std::uint32_t maxWrite_ = 0;
  bool noSize_ = false;
  bool discard_ = false;
  bool hasStretchResult_ = false;
  std::intptr_t stretchResult_ = 0;
  std::vector<std::string> calls_;
  std::map<std::uint32_t, Job> jobs_;
  std::uint32_t nextJob_ = 1;
  std::map<Handle, std::size_t> handles_;  // printer handle → printer index
  std::map<DC, std::size_t> dcs_;           // device context → printer index
  std::map<Handle, std::uint32_t> openDoc_;
  std::map<DC, std::uint32_t> openDcDoc_;
  Handle nextHandle_ = 1;
  bool hold_ = false;
  bool released_ = false;
};

}  // namespace qv
