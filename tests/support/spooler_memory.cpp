/*
 * Emulates the Win32 spooler and GDI printing calls over in-memory state guarded by one mutex:
 * printers added by the test, open printer handles and device contexts mapped to printer indexes,
 * and jobs keyed by id that hold written bytes, recorded bands and a scripted status sequence.
 * Every emulated call first goes through record, which logs it as text and can return a configured
 * failure instead of running. A job starts with StartDocPrinterW or StartDocW and gets data
 * through WritePrinter or StretchDIBits. GetJobW then replays the job's script one status per
 * read, and can be held until release is called.
 */
#include "support/spooler_memory.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstring>

#include "agent/win/wide.hpp"

namespace qv {

namespace {

constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr std::uint32_t ERROR_INVALID_PRINTER_NAME = 1801;
// Cap on the pixel bytes copied for one band; a larger band is still recorded, but with empty
// rows.
constexpr std::size_t kMaxRecordedBand = 16 << 20;

// Null pointers show as "null" in the call log, so a test can tell them from empty strings.
std::string str(const char16_t* s) { return s ? u16(s) : "null"; }
std::string num(long long v) { return std::to_string(v); }

// One condition variable shared by every instance; GetJobW waits on it with that instance's m_,
// and release wakes all waiters.
std::condition_variable& holdCv() {
  static std::condition_variable cv;
  return cv;
}

}  // namespace

MemorySpooler::MemorySpooler() = default;
MemorySpooler::MemorySpooler(std::vector<PrinterSetup> printers) : printers_(std::move(printers)) {}

void MemorySpooler::addPrinter(PrinterSetup p) {
  std::lock_guard<std::mutex> l(m_);
  printers_.push_back(std::move(p));
}

void MemorySpooler::setDefault(std::string name) {
  std::lock_guard<std::mutex> l(m_);
  default_ = std::move(name);
  hasDefault_ = true;
}

// Default status script, copied into each new job that has no script of its own.
void MemorySpooler::scriptJobs(std::vector<std::int64_t> statuses) {
  std::lock_guard<std::mutex> l(m_);
  jobScript_ = std::move(statuses);
}

// Takes precedence over scriptJobs for that id, but only if set before the job is created, since
// newJob copies the script at creation.
void MemorySpooler::scriptJob(std::uint32_t jobId, std::vector<std::int64_t> statuses) {
  std::lock_guard<std::mutex> l(m_);
  jobScripts_[jobId] = std::move(statuses);
}

// nth 0 makes every call of that name fail; otherwise only the nth call fails, counting from 1.
// Rules are checked in the order added, and the first match wins.
void MemorySpooler::fail(const std::string& call, std::uint32_t err, int nth, std::intptr_t result) {
  std::lock_guard<std::mutex> l(m_);
  failures_.push_back({call, err, nth, result});
}

// A limit of 0 means WritePrinter accepts every byte it is given.
void MemorySpooler::shortWrites(std::uint32_t max) {
  std::lock_guard<std::mutex> l(m_);
  maxWrite_ = max;
}

void MemorySpooler::noSize() {
  std::lock_guard<std::mutex> l(m_);
  noSize_ = true;
}

void MemorySpooler::stretchResult(std::intptr_t r) {
  std::lock_guard<std::mutex> l(m_);
  hasStretchResult_ = true;
  stretchResult_ = r;
}

void MemorySpooler::discardData() {
  std::lock_guard<std::mutex> l(m_);
  discard_ = true;
}

// Resets released_, so holding again after a release blocks GetJobW once more.
void MemorySpooler::holdJobs(bool hold) {
  std::lock_guard<std::mutex> l(m_);
  hold_ = hold;
  released_ = false;
}

void MemorySpooler::release() {
  {
    std::lock_guard<std::mutex> l(m_);
    released_ = true;
  }
  // Notifies after the lock is dropped, so woken waiters can take m_ at once.
  holdCv().notify_all();
}

std::vector<std::string> MemorySpooler::calls() const {
  std::lock_guard<std::mutex> l(m_);
  return calls_;
}

void MemorySpooler::clearCalls() {
  std::lock_guard<std::mutex> l(m_);
  calls_.clear();
}

std::string MemorySpooler::document(std::uint32_t jobId) const {
  std::lock_guard<std::mutex> l(m_);
  auto it = jobs_.find(jobId);
  return it == jobs_.end() ? std::string() : it->second.data;
}

std::uint32_t MemorySpooler::jobs() const {
  std::lock_guard<std::mutex> l(m_);
  return static_cast<std::uint32_t>(jobs_.size());
}

std::vector<MemorySpooler::Band> MemorySpooler::bands(std::uint32_t jobId) const {
  std::lock_guard<std::mutex> l(m_);
  auto it = jobs_.find(jobId);
  return it == jobs_.end() ? std::vector<Band>() : it->second.bands;
}

// The caller must hold m_. The count goes up even for calls that then fail. Example: after
// fail("WritePrinter", 5, 2, 0), the second WritePrinter returns Ret{0, 5} and the first and third
// run normally.
bool MemorySpooler::record(const std::string& name, const std::string& args, Ret& ret) {
  calls_.push_back(name + "(" + args + ")");
  int n = ++counts_[name];
  for (const auto& f : failures_) {
    if (f.call == name && (f.nth == 0 || f.nth == n)) {
      ret = Ret{f.result, f.err};
      return true;
    }
  }
  return false;
}

// The script is copied here, so later scriptJobs or scriptJob calls leave this job unchanged.
std::uint32_t MemorySpooler::newJob() {
  std::uint32_t id = nextJob_++;
  auto it = jobScripts_.find(id);
  jobs_[id].script = it != jobScripts_.end() ? it->second : jobScript_;
  return id;
}

const MemorySpooler::PrinterSetup* MemorySpooler::printerOf(Handle h) const {
  auto it = handles_.find(h);
  return it == handles_.end() ? nullptr : &printers_[it->second];
}

const MemorySpooler::PrinterSetup* MemorySpooler::printerOfDC(DC dc) const {
  auto it = dcs_.find(dc);
  return it == dcs_.end() ? nullptr : &printers_[it->second];
}

Ret MemorySpooler::EnumPrintersW(std::uint32_t flags, const char16_t* name, std::uint32_t level, unsigned char* buf,
                                 std::uint32_t size, std::uint32_t* needed, std::uint32_t* returned) {
  std::lock_guard<std::mutex> l(m_);
  Ret ret;
  if (record("EnumPrintersW", num(flags) + ", " + str(name) + ", " + num(level) + ", " + num(size), ret)) {
    return ret;
  }
  std::vector<PrinterRecord> recs(printers_.begin(), printers_.end());
  // With noSize_ set or no printers, want is 0, so the call always fails with
  // ERROR_INSUFFICIENT_BUFFER and reports 0 needed.
  std::uint32_t want = noSize_ || recs.empty() ? 0 : printerInfo2Size(recs);
  *needed = want;
  // Follows the Win32 two-call pattern: a call with no buffer or too small a buffer reports the
  // needed size, and the caller calls again.
  if (!buf || size < want || want == 0) {
    *returned = 0;
    return Ret{0, ERROR_INSUFFICIENT_BUFFER};
  }
  packPrinterInfo2(recs, buf);
  *returned = static_cast<std::uint32_t>(recs.size());
  return Ret{1, 0};
}

Ret MemorySpooler::GetDefaultPrinterW(char16_t* buf, std::uint32_t* size) {
  std::lock_guard<std::mutex> l(m_);
  Ret ret;
  if (record("GetDefaultPrinterW", num(*size), ret)) return ret;
  if (!hasDefault_) return Ret{0, 1168};  // ERROR_NOT_FOUND
  WStr name = w(default_);
  // Sizes count UTF-16 units including the NUL. A name holding a NUL gives a null WStr, which
  // reports 1 and fails however large the buffer is.
  if (name.null() || name.str().size() + 1 > *size) {
    *size = static_cast<std::uint32_t>(name.null() ? 1 : name.str().size() + 1);
    return Ret{0, ERROR_INSUFFICIENT_BUFFER};
  }
  std::memcpy(buf, name.get(), (name.str().size() + 1) * sizeof(char16_t));
  return Ret{1, 0};
}

Ret MemorySpooler::OpenPrinterW(const char16_t* name, Handle* printer, const void*) {
  std::lock_guard<std::mutex> l(m_);
  Ret ret;
  if (record("OpenPrinterW", str(name), ret)) return ret;
  if (!name) return Ret{0, ERROR_INVALID_PRINTER_NAME};
  std::string n = u16(name);
  for (std::size_t i = 0; i < printers_.size(); ++i) {
    if (printers_[i].name == n) {
      Handle h = nextHandle_++;
      // Each open gets a fresh handle, even for a printer that is already open.
      handles_[h] = i;
      *printer = h;
      return Ret{1, 0};
    }
  }
  return Ret{0, ERROR_INVALID_PRINTER_NAME};
}

Ret MemorySpooler::GetPrinterW(Handle printer, std::uint32_t level, unsigned char* buf, std::uint32_t size,
                               std::uint32_t* needed) {
  std::lock_guard<std::mutex> l(m_);
  Ret ret;
  if (record("GetPrinterW", "h" + num(printer) + ", " + num(level) + ", " + num(size), ret)) return ret;
  const PrinterSetup* p = printerOf(printer);
  if (!p) return Ret{0, ERROR_INVALID_HANDLE};
  std::vector<PrinterRecord> one{*p};
  std::uint32_t want = printerInfo2Size(one);
  *needed = want;
  if (!buf || size < want) return Ret{0, ERROR_INSUFFICIENT_BUFFER};
  packPrinterInfo2(one, buf);
  return Ret{1, 0};
}

Ret MemorySpooler::StartDocPrinterW(Handle printer, std::uint32_t level, const docInfo1* doc) {
  std::lock_guard<std::mutex> l(m_);
  Ret ret;
  if (record("StartDocPrinterW", "h" + num(printer) + ", " + num(level) + ", " + str(doc->DocName) + ", " +
                                     str(doc->OutputFile) + ", " + str(doc->Datatype),
             ret))
    return ret;
  if (!printerOf(printer)) return Ret{0, ERROR_INVALID_HANDLE};
  std::uint32_t id = newJob();
  openDoc_[printer] = id;
  // The job id is the call's result; openDoc_ links the handle to the job so WritePrinter can find
  // it.
  return Ret{static_cast<std::intptr_t>(id), 0};
}

Ret MemorySpooler::StartPagePrinter(Handle printer) {
  std::lock_guard<std::mutex> l(m_);
  Ret ret;
  if (record("StartPagePrinter", "h" + num(printer), ret)) return ret;
  return Ret{1, 0};
}

Ret MemorySpooler::WritePrinter(Handle printer, const void* data, std::uint32_t count, std::uint32_t* written) {
  std::lock_guard<std::mutex> l(m_);
  Ret ret;
  *written = 0;
  if (record("WritePrinter", "h" + num(printer) + ", " + num(count), ret)) return ret;
  auto it = openDoc_.find(printer);
  if (it == openDoc_.end()) return Ret{0, ERROR_INVALID_HANDLE};
  // Example: with shortWrites(1000) and a count of 4096, only 1000 bytes are taken and reported,
  // so the caller must loop.
  std::uint32_t take = maxWrite_ != 0 && count > maxWrite_ ? maxWrite_ : count;
  if (!discard_) jobs_[it->second].data.append(static_cast<const char*>(data), take);
  *written = take;
  return Ret{1, 0};
}

Ret MemorySpooler::EndPagePrinter(Handle printer) {
  std::lock_guard<std::mutex> l(m_);
  Ret ret;
  if (record("EndPagePrinter", "h" + num(printer), ret)) return ret;
  return Ret{1, 0};
}

Ret MemorySpooler::EndDocPrinter(Handle printer) {
  std::lock_guard<std::mutex> l(m_);
  Ret ret;
  if (record("EndDocPrinter", "h" + num(printer), ret)) return ret;
  // After this, WritePrinter on the same handle fails with ERROR_INVALID_HANDLE.
  openDoc_.erase(printer);
  return Ret{1, 0};
}

Ret MemorySpooler::ClosePrinter(Handle printer) {
  std::lock_guard<std::mutex> l(m_);
  Ret ret;
  if (record("ClosePrinter", "h" + num(printer), ret)) return ret;
  handles_.erase(printer);
  return Ret{1, 0};
}

Ret MemorySpooler::GetJobW(Handle printer, std::uint32_t jobId, std::uint32_t level, unsigned char* buf,
                           std::uint32_t size, std::uint32_t* needed) {
  std::unique_lock<std::mutex> l(m_);
  // The wait comes before record, so a held call is not logged or counted until release.
  if (hold_) holdCv().wait(l, [&] { return released_; });
  Ret ret;
  if (record("GetJobW", "h" + num(printer) + ", " + num(jobId) + ", " + num(level) + ", " + num(size), ret)) {
    return ret;
  }
  auto it = jobs_.find(jobId);
  // A missing, deleted or scriptless job answers 87, as a vanished job does.
  if (it == jobs_.end() || it->second.deleted || it->second.script.empty()) return Ret{0, 87};
  Job& job = it->second;
  // Reads past the end keep repeating the last status. Example: the script {SPOOLING, PRINTED}
  // reads as SPOOLING, PRINTED, PRINTED, and so on.
  std::size_t i = std::min(job.reads, job.script.size() - 1);
  ++job.reads;
  std::int64_t status = job.script[i];
  if (status == kGone) return Ret{0, 87};  // ERROR_INVALID_PARAMETER: no such job
  *needed = sizeof(jobInfo1);
  // needed is set before the size check, so a too-small buffer still learns the size it needs.
  if (size < sizeof(jobInfo1)) return Ret{0, ERROR_INSUFFICIENT_BUFFER};
  jobInfo1 info{};
  info.JobId = jobId;
  info.Status = static_cast<std::uint32_t>(status);
  std::memcpy(buf, &info, sizeof info);
  return Ret{1, 0};
}

Ret MemorySpooler::SetJobW(Handle printer, std::uint32_t jobId, std::uint32_t level, unsigned char* job,
                           std::uint32_t command) {
  std::lock_guard<std::mutex> l(m_);
  Ret ret;
  if (record("SetJobW", "h" + num(printer) + ", " + num(jobId) + ", " + num(level) + ", " +
                            (job ? "record" : "null") + ", " + num(command),
             ret))
    return ret;
  auto it = jobs_.find(jobId);
  if (it == jobs_.end()) return Ret{0, 87};
  // Only the delete command changes the job; any other command succeeds without effect.
  if (command == JOB_CONTROL_DELETE) it->second.deleted = true;
  return Ret{1, 0};
}

Ret MemorySpooler::CreateDCW(const char16_t* driver, const char16_t* device, const char16_t* output,
                             const void* init) {
  std::lock_guard<std::mutex> l(m_);
  Ret ret;
  if (record("CreateDCW", str(driver) + ", " + str(device) + ", " + str(output) + ", " + (init ? "init" : "null"),
             ret))
    return ret;
  if (!device) return Ret{0, ERROR_INVALID_PRINTER_NAME};
  std::string n = u16(device);
  for (std::size_t i = 0; i < printers_.size(); ++i) {
    if (printers_[i].name == n) {
      // DCs draw from the same counter as printer handles, offset by 0x1000. Example: if
      // nextHandle_ is 3, the DC is 0x1003.
      DC dc = 0x1000 + nextHandle_++;
      dcs_[dc] = i;
      return Ret{static_cast<std::intptr_t>(dc), 0};
    }
  }
  return Ret{0, ERROR_INVALID_PRINTER_NAME};
}

Ret MemorySpooler::GetDeviceCaps(DC dc, int index) {
  std::lock_guard<std::mutex> l(m_);
  Ret ret;
  if (record("GetDeviceCaps", num(index), ret)) return ret;
  const PrinterSetup* p = printerOfDC(dc);
  if (!p) return Ret{0, ERROR_INVALID_HANDLE};
  switch (index) {
    case HORZRES: return Ret{p->horzRes, 0};
    case VERTRES: return Ret{p->vertRes, 0};
    case LOGPIXELSX: return Ret{p->dpiX, 0};
    case LOGPIXELSY: return Ret{p->dpiY, 0};
    // Any index not emulated here reads as 0.
    default: return Ret{0, 0};
  }
}

Ret MemorySpooler::StartDocW(DC dc, const docInfoW* doc) {
  std::lock_guard<std::mutex> l(m_);
  Ret ret;
  if (record("StartDocW", num(doc->Size) + ", " + str(doc->DocName) + ", " + str(doc->Output) + ", " +
                              str(doc->Datatype) + ", " + num(doc->Type),
             ret))
    return ret;
  // Fails with -1 rather than 0 here.
  if (!printerOfDC(dc)) return Ret{-1, ERROR_INVALID_HANDLE};
  std::uint32_t id = newJob();
  openDcDoc_[dc] = id;
  return Ret{static_cast<std::intptr_t>(id), 0};
}

Ret MemorySpooler::StartPage(DC dc) {
  std::lock_guard<std::mutex> l(m_);
  Ret ret;
  if (record("StartPage", "", ret)) return ret;
  // StartPage succeeds only while a document is open on the DC.
  return Ret{openDcDoc_.count(dc) ? 1 : -1, 0};
}

Ret MemorySpooler::StretchDIBits(DC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                                 int srcWidth, int srcHeight, const void* bits, const bmiHeader* info,
                                 std::uint32_t usage, std::uint32_t rop) {
  std::lock_guard<std::mutex> l(m_);
  Ret ret;
  char ropText[16];
  std::snprintf(ropText, sizeof ropText, "0x%x", rop);
  if (record("StretchDIBits", num(xDest) + ", " + num(yDest) + ", " + num(destWidth) + ", " + num(destHeight) +
                                  ", " + num(xSrc) + ", " + num(ySrc) + ", " + num(srcWidth) + ", " +
                                  num(srcHeight) + ", " + num(usage) + ", " + ropText,
             ret))
    return ret;
  auto it = openDcDoc_.find(dc);
  // With no open document, the call reports 0 lines drawn and records nothing.
  if (it == openDcDoc_.end()) return Ret{0, 0};
  Band band{destWidth, destHeight, ySrc, srcHeight, {}};
  // Rows are taken as 24-bit pixels padded to 4 bytes, whatever the header's bit count. Example: a
  // width of 5 gives 15 bytes, rounded up to 16.
  std::size_t stride = ((static_cast<std::size_t>(info->Width) * 3 + 3) & ~std::size_t(3));
  std::size_t bytes = stride * static_cast<std::size_t>(srcHeight);
  // Copies srcHeight rows starting at row ySrc of the source bits; when discarding or over the
  // cap, the band keeps only its sizes.
  if (bytes <= kMaxRecordedBand && !discard_)
    band.rows.assign(static_cast<const char*>(bits) + stride * static_cast<std::size_t>(ySrc), bytes);
  jobs_[it->second].bands.push_back(std::move(band));
  // Reports srcHeight lines drawn unless stretchResult set an override.
  return Ret{hasStretchResult_ ? stretchResult_ : srcHeight, 0};
}

Ret MemorySpooler::EndPage(DC) {
  std::lock_guard<std::mutex> l(m_);
  Ret ret;
  if (record("EndPage", "", ret)) return ret;
  return Ret{1, 0};
}

Ret MemorySpooler::EndDoc(DC dc) {
  std::lock_guard<std::mutex> l(m_);
  Ret ret;
  if (record("EndDoc", "", ret)) return ret;
  openDcDoc_.erase(dc);
  return Ret{1, 0};
}

Ret MemorySpooler::AbortDoc(DC dc) {
  std::lock_guard<std::mutex> l(m_);
  Ret ret;
  if (record("AbortDoc", "", ret)) return ret;
  auto it = openDcDoc_.find(dc);
  // Marks the job deleted, so a later GetJobW on it returns 87.
  if (it != openDcDoc_.end()) jobs_[it->second].deleted = true;
  openDcDoc_.erase(dc);
  return Ret{1, 0};
}

Ret MemorySpooler::DeleteDC(DC dc) {
  std::lock_guard<std::mutex> l(m_);
  Ret ret;
  if (record("DeleteDC", "", ret)) return ret;
  dcs_.erase(dc);
  return Ret{1, 0};
}

// Gives message text for the codes this emulation returns, and a generic line with the number for
// any other.
std::string MemorySpooler::errorText(std::uint32_t code) {
  switch (code) {
    case 0: return "The operation completed successfully.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case 87: return "The parameter is incorrect.";
    case ERROR_INSUFFICIENT_BUFFER: return "The data area passed to a system call is too small.";
    case ERROR_INVALID_PRINTER_NAME: return "The printer name is invalid.";
    default: return "winapi error #" + std::to_string(code);
  }
}

}  // namespace qv
