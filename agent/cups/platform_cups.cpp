// The Linux platform: the spooler and GDI calls carried out by CUPS over IPP.
// The logic above the seam runs unchanged; CUPS states become the status bits
// it tests, and an image document becomes a PostScript job laid out on the
// printer's default page at its default resolution.
#include <cups/cups.h>
#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "agent/cups/cups_ipp.hpp"
#include "agent/win/platform.hpp"
#include "agent/win/wide.hpp"

namespace qv {

namespace {

// libcups is loaded by name on first use, like the spooler on Windows: an
// agent that is only asked whether it runs never maps it and its libraries.
// Each function below is a pointer of the same name, hiding the declaration
// of the header, so the calls read as plain CUPS calls.
#define QV_CUPS_FUNCTIONS(X) \
  X(cupsLastErrorString) \
  X(cupsLastError) \
  X(httpAssembleURIf) \
  X(ippPort) \
  X(ippNewRequest) \
  X(ippAddStrings) \
  X(ippAddString) \
  X(ippAddInteger) \
  X(cupsDoRequest) \
  X(ippDelete) \
  X(ippFirstAttribute) \
  X(ippNextAttribute) \
  X(ippGetGroupTag) \
  X(ippGetName) \
  X(ippGetString) \
  X(ippGetInteger) \
  X(ippGetBoolean) \
  X(ippGetCount) \
  X(ippFindAttribute) \
  X(ippGetCollection) \
  X(ippGetResolution) \
  X(pwgMediaForPWG) \
  X(httpConnect2) \
  X(cupsServer) \
  X(cupsEncryption) \
  X(cupsCreateJob) \
  X(cupsStartDocument) \
  X(cupsWriteRequestData) \
  X(cupsFinishDocument) \
  X(cupsCancelJob2) \
  X(httpClose) \
  X(cupsGetNamedDest) \
  X(cupsFreeDests)

// Each pointer takes exactly the type of the header's declaration through decltype and starts out
// null. Every call through these pointers needs cupsLoaded() to have returned true first. Entry
// points without a handle check this themselves; handles and device contexts only exist after such
// a check has succeeded.
#define QV_CUPS_POINTER(f) decltype(&::f) f = nullptr;
QV_CUPS_FUNCTIONS(QV_CUPS_POINTER)

}  // namespace

bool cupsLoaded() {
  // The lambda runs once, under the language's thread-safe static initialisation, and its result
  // is kept for the process, so a failed load is never retried. RTLD_NOW resolves every symbol at
  // load time, RTLD_LOCAL keeps them out of the global namespace, and the library stays open so
  // the bound pointers stay valid.
  static const bool loaded = [] {
    void* lib = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    bool all = true;
// Binds each listed name with dlsym. all turns false at the first missing name, but the remaining
// names are still bound.
#define QV_CUPS_BIND(f)                                      \
  f = reinterpret_cast<decltype(&::f)>(dlsym(lib, #f)); \
  all = all && f != nullptr;
    QV_CUPS_FUNCTIONS(QV_CUPS_BIND)
    return all;
  }();
  return loaded;
}

namespace {

// Every CUPS failure gives this code; errorText gives CUPS' own message for
// the last failure on the calling thread.
constexpr std::uint32_t kCupsError = 1;
constexpr const char* kNoCups = "CUPS is not installed (libcups.so.2 cannot be loaded)";
// Thread-local, so the text errorText returns belongs to the calling thread's own last failure,
// even while other threads fail at the same time.
thread_local std::string lastError;

// Records the message and returns r as the call's result with kCupsError as its code. r is 0
// unless the caller passes another value, such as the -1 of the document calls.
Ret failed(std::string message, std::intptr_t r = 0) {
  lastError = std::move(message);
  return Ret{r, kCupsError};
}
// Uses CUPS' message for its last error, or a general one when libcups gives null or an empty
// text.
Ret failedCups(std::intptr_t r = 0) {
  const char* s = cupsLastErrorString();
  return failed(s && *s ? s : "CUPS request failed", r);
}

std::string printerUri(const std::string& name) {
  char uri[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   name.c_str());
  return uri;
}

// The seven attributes readPrinter uses, requested by name so that responses carry nothing else.
const char* const kPrinterAttrs[] = {"printer-name",    "printer-make-and-model", "device-uri",
                                     "queued-job-count", "printer-state",          "printer-state-reasons",
                                     "printer-is-accepting-jobs"};

}  // namespace

std::string cupsText(const char* s) { return s ? s : ""; }

// Starts from the printer-state and acceptance bits, then adds one bit per reason. A trailing
// -error, -warning or -report is split off first, but only when something precedes it. For
// example, "media-jam-error" becomes media-jam with -error and sets PAPER_JAM, "toner-low-warning"
// is skipped, and an unlisted "fuser-error" sets only PRINTER_STATUS_ERROR. A bare reason such as
// "none" sets nothing.
std::uint32_t statusBits(ipp_attribute_t* reasons, int state, bool accepting) {
  std::uint32_t bits = 0;
  if (state == IPP_PSTATE_STOPPED) bits |= PRINTER_STATUS_PAUSED;
  if (!accepting) bits |= PRINTER_STATUS_NOT_AVAILABLE;
  for (int i = 0; reasons && i < ippGetCount(reasons); ++i) {
    std::string r = cupsText(ippGetString(reasons, i, nullptr));
    std::string suffix;
    for (const char* s : {"-error", "-warning", "-report"}) {
      if (r.size() > std::strlen(s) && r.compare(r.size() - std::strlen(s), std::string::npos, s) == 0) {
        suffix = s;
        r.resize(r.size() - suffix.size());
        break;
      }
    }
    // offline counts when it is bare, a report or an error; only offline-warning is ignored, by
    // the next test.
    if (r == "offline" && (suffix.empty() || suffix == "-report" || suffix == "-error")) {
      bits |= PRINTER_STATUS_OFFLINE;
      continue;
    }
    // Warnings and reports never set a bit, whatever their reason.
    if (suffix == "-warning" || suffix == "-report") continue;
    if (r == "shutdown" || r == "timed-out")
      bits |= PRINTER_STATUS_OFFLINE;
    else if (r == "media-empty" || r == "media-needed")
      bits |= PRINTER_STATUS_PAPER_OUT;
    else if (r == "media-jam")
      bits |= PRINTER_STATUS_PAPER_JAM;
    else if (r == "door-open" || r == "cover-open" || r == "interlock-open")
      bits |= PRINTER_STATUS_DOOR_OPEN;
    else if (suffix == "-error")
      bits |= PRINTER_STATUS_ERROR;
  }
  return bits;
}

// Reads attributes from attr onward while they stay in the printer group and have a name. It
// leaves attr on the first attribute that does not, or on null at the end of the response. Missing
// state and acceptance count as idle and accepting, so a printer that reports neither gets no bits
// from them.
PrinterRecord readPrinter(ipp_t* response, ipp_attribute_t*& attr) {
  PrinterRecord rec;
  int state = IPP_PSTATE_IDLE;
  bool accepting = true;
  // Only remembered here: it points into response, which must still be alive when statusBits reads
  // it below.
  ipp_attribute_t* reasons = nullptr;
  for (; attr && ippGetGroupTag(attr) == IPP_TAG_PRINTER; attr = ippNextAttribute(response)) {
    const char* name = ippGetName(attr);
    if (!name) break;
    std::string n = name;
    if (n == "printer-name") rec.name = cupsText(ippGetString(attr, 0, nullptr));
    else if (n == "printer-make-and-model") rec.driver = cupsText(ippGetString(attr, 0, nullptr));
    else if (n == "device-uri") rec.port = cupsText(ippGetString(attr, 0, nullptr));
    else if (n == "queued-job-count") rec.jobs = static_cast<std::uint32_t>(ippGetInteger(attr, 0));
    else if (n == "printer-state") state = ippGetInteger(attr, 0);
    else if (n == "printer-is-accepting-jobs") accepting = ippGetBoolean(attr, 0) != 0;
    else if (n == "printer-state-reasons") reasons = attr;
  }
  rec.status = statusBits(reasons, state, accepting);
  return rec;
}

// Sizes and margins in a media collection are in hundredths of a millimetre, so x-dimension 21000
// and y-dimension 29700 give 210 by 297 mm. Margins are taken from media-col-default even when its
// size is missing or not positive; in that case the size comes from media-default instead.
Page readPage(ipp_t* response) {
  Page page;
  bool sized = false;
  if (ipp_attribute_t* col = ippFindAttribute(response, "media-col-default", IPP_TAG_BEGIN_COLLECTION)) {
    ipp_t* media = ippGetCollection(col, 0);
    if (ipp_attribute_t* size = ippFindAttribute(media, "media-size", IPP_TAG_BEGIN_COLLECTION)) {
      ipp_t* s = ippGetCollection(size, 0);
      ipp_attribute_t* x = ippFindAttribute(s, "x-dimension", IPP_TAG_INTEGER);
      ipp_attribute_t* y = ippFindAttribute(s, "y-dimension", IPP_TAG_INTEGER);
      // Both dimensions must be present and positive, or the collection's size is ignored.
      if (x && y && ippGetInteger(x, 0) > 0 && ippGetInteger(y, 0) > 0) {
        page.widthMM = ippGetInteger(x, 0) / 100.0;
        page.lengthMM = ippGetInteger(y, 0) / 100.0;
        sized = true;
      }
    }
    auto margin = [&](const char* n, double& out) {
      if (ipp_attribute_t* m = ippFindAttribute(media, n, IPP_TAG_INTEGER)) out = ippGetInteger(m, 0) / 100.0;
    };
    margin("media-left-margin", page.left);
    margin("media-right-margin", page.right);
    margin("media-top-margin", page.top);
    margin("media-bottom-margin", page.bottom);
  }
  if (!sized) {
    // IPP_TAG_ZERO accepts the attribute whatever its value tag. The PWG name is looked up in
    // libcups' table, whose sizes are also in hundredths of a millimetre; an unknown name keeps
    // the default size.
    if (ipp_attribute_t* m = ippFindAttribute(response, "media-default", IPP_TAG_ZERO)) {
      const char* media = ippGetString(m, 0, nullptr);
      if (pwg_media_t* pwg = media ? pwgMediaForPWG(media) : nullptr) {
        page.widthMM = pwg->width / 100.0;
        page.lengthMM = pwg->length / 100.0;
      }
    }
  }
  if (ipp_attribute_t* r = ippFindAttribute(response, "printer-resolution-default", IPP_TAG_RESOLUTION)) {
    ipp_res_t units;
    int y = 0;
    int x = ippGetResolution(r, 0, &y, &units);
    // Dots per centimetre become dots per inch: 118 per cm gives 299.72, which rounds to 300.
    if (units == IPP_RES_PER_CM) {
      x = static_cast<int>(std::lround(x * 2.54));
      y = static_cast<int>(std::lround(y * 2.54));
    }
    // A zero or negative resolution keeps 300 dpi in both directions.
    if (x > 0 && y > 0) {
      page.dpiX = x;
      page.dpiY = y;
    }
  }
  return page;
}

namespace {

// Asks CUPS for every printer. ok is false only when the request fails for some reason other than
// there being no printers.
std::vector<PrinterRecord> allPrinters(bool& ok) {
  ipp_t* req = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kPrinterAttrs)), nullptr, kPrinterAttrs);
  ipp_t* resp = cupsDoRequest(CUPS_HTTP_DEFAULT, req, "/");
  std::vector<PrinterRecord> out;
  ok = resp != nullptr && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
  // No printers at all is no failure.
  if (!resp || cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
    ok = resp != nullptr || cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
    ippDelete(resp);
    return out;
  }
  // The response holds one printer group per printer, after the operation group; attributes
  // outside printer groups are stepped over.
  ipp_attribute_t* attr = ippFirstAttribute(resp);
  while (attr) {
    if (ippGetGroupTag(attr) != IPP_TAG_PRINTER) {
      attr = ippNextAttribute(resp);
      continue;
    }
    PrinterRecord rec = readPrinter(resp, attr);
    // A group without printer-name gives no record.
    if (!rec.name.empty()) out.push_back(std::move(rec));
    // readPrinter left attr on the attribute that ended the group, so it is stepped past here
    // before the next group is looked for.
    if (attr) attr = ippNextAttribute(resp);
  }
  ippDelete(resp);
  return out;
}

// Fetches one printer's attributes and reads its first printer group. Returns false when the
// request fails. A response without a printer group still returns true, with an empty record whose
// status is 0.
bool onePrinter(const std::string& name, PrinterRecord& rec) {
  ipp_t* req = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri(name).c_str());
  ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kPrinterAttrs)), nullptr, kPrinterAttrs);
  ipp_t* resp = cupsDoRequest(CUPS_HTTP_DEFAULT, req, "/");
  if (!resp || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
    ippDelete(resp);
    return false;
  }
  ipp_attribute_t* attr = ippFirstAttribute(resp);
  while (attr && ippGetGroupTag(attr) != IPP_TAG_PRINTER) attr = ippNextAttribute(resp);
  rec = readPrinter(resp, attr);
  ippDelete(resp);
  return true;
}

// Fetches the three attributes readPage reads. found is false when the request fails, and then
// Page's defaults are returned.
Page defaultPage(const std::string& name, bool& found) {
  static const char* const attrs[] = {"media-col-default", "media-default", "printer-resolution-default"};
  ipp_t* req = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri(name).c_str());
  ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, attrs);
  ipp_t* resp = cupsDoRequest(CUPS_HTTP_DEFAULT, req, "/");
  found = resp && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
  Page page = found ? readPage(resp) : Page{};
  ippDelete(resp);
  return page;
}

// Opens a new blocking connection to the configured server with a 30-second timeout, for one
// streamed document; every other request goes over libcups' default connection.
http_t* connect() {
  return httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
}

// Streams a document to CUPS while it is being made.
struct Document {
  // The document's own connection. It is non-null from start until finish, cancel or close, and
  // the calls below test it to tell whether a document is open.
  http_t* http = nullptr;
  std::string name;
  // The ID from cupsCreateJob. It is 0 or below when no job was created, and cancel then sends no
  // request.
  int job = 0;
  // Written data waits here until it reaches 64 KiB, so small writes go out in larger requests.
  std::string buf;
  // Turns false at the first failed write and stays false. Later flushes send nothing but still
  // empty the buffer, and finish then reports failure.
  bool ok = true;

  void write(std::string_view s) {
    buf.append(s);
    if (buf.size() >= 65536) flush();
  }
  void flush() {
    if (ok && !buf.empty() && cupsWriteRequestData(http, buf.data(), buf.size()) != HTTP_STATUS_CONTINUE) ok = false;
    buf.clear();
  }
  // Starts a job with one document of this format; false on failure.
  bool start(const std::string& printer, const char* title, const char* format) {
    name = printer;
    // A failure here or below leaves the connection and any job as they are. Callers follow a
    // false result with cancel, which cancels the job and closes the connection.
    http = connect();
    if (!http) return false;
    job = cupsCreateJob(http, name.c_str(), title, 0, nullptr);
    if (job <= 0) return false;
    // The final 1 marks this as the job's last document.
    return cupsStartDocument(http, name.c_str(), job, title, format, 1) == HTTP_STATUS_CONTINUE;
  }
  bool finish() {
    flush();
    // Success needs every write to have gone through and a successful final IPP status; the
    // connection is closed either way.
    bool done = ok && cupsFinishDocument(http, name.c_str()) <= IPP_STATUS_OK_EVENTS_COMPLETE;
    close();
    return done;
  }
  void cancel() {
    // Sent over the default connection, with purge set to 1.
    if (job > 0) cupsCancelJob2(CUPS_HTTP_DEFAULT, name.c_str(), job, 1);
    close();
  }
  void close() {
    if (http) httpClose(http);
    http = nullptr;
  }
};

// ASCII85 of bytes, lines of at most 80 characters.
class Ascii85 {
public:
  // Appends to out, which the caller owns and which must outlive the encoder. The caller may empty
  // out between puts, because the encoder keeps its state in its own fields.
  explicit Ascii85(std::string& out) : out_(out) {}
  // Bytes collect big-endian into a 32-bit group, and every fourth byte emits five characters.
  void put(std::uint8_t b) {
    group_ = (group_ << 8) | b;
    if (++n_ == 4) emit(4);
  }
  // A partial group of n bytes is padded with zero bytes and emitted as n + 1 characters. For
  // example, the single byte 0xFF becomes the group 0xFF000000 and gives two characters. The end
  // marker ~> follows.
  void end() {
    if (n_ > 0) {
      int n = n_;
      group_ <<= 8 * (4 - n);
      emit(n);
    }
    out_ += "~>\n";
  }

private:
  void emit(int n) {
    // A full group of four zero bytes is written as the single z; a padded final group never is,
    // even when it is zero.
    if (n == 4 && group_ == 0) {
      out_ += 'z';
      col_ += 1;
    } else {
      char c[5];
      std::uint32_t v = group_;
      // Base-85 digits counted from '!', most significant first: the group 1 gives four '!'
      // followed by '"'.
      for (int i = 4; i >= 0; --i) {
        c[i] = static_cast<char>('!' + v % 85);
        v /= 85;
      }
      out_.append(c, static_cast<std::size_t>(n + 1));
      col_ += n + 1;
    }
    // Breaking once a line reaches 75 columns keeps every line under 80, since one group adds at
    // most five characters.
    if (col_ >= 75) {
      out_ += '\n';
      col_ = 0;
    }
    group_ = 0;
    n_ = 0;
  }

  std::string& out_;
  std::uint32_t group_ = 0;
  int n_ = 0;
  int col_ = 0;
};

// Fixed four decimals for PostScript numbers: the width of A4 in points comes out as 595.2756.
std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.4f", v);
  return b;
}

// The state behind a handle from OpenPrinterW: the printer's name and its raw document.
struct Printing {
  std::string name;
  Document doc;  // a RAW document under way
};

// The state behind a device context from CreateDCW: the printer, the page read at creation, the
// PostScript document, and the number of pages begun, which numbers the %%Page comments and the
// trailer.
struct DeviceContext {
  std::string name;
  Page page;
  Document doc;
  int pages = 0;
};

class CupsPlatform : public Platform {
public:
  // Only level 2 is served. needed is the packed size of all records and is set before the buffer
  // is checked, so a caller can ask with no buffer and call again with that size. returned stays 0
  // on any failure.
  Ret EnumPrintersW(std::uint32_t, const char16_t*, std::uint32_t level, unsigned char* buf, std::uint32_t size,
                    std::uint32_t* needed, std::uint32_t* returned) override {
    *needed = 0;
    *returned = 0;
    if (!cupsLoaded()) return failed(kNoCups);
    if (level != 2) return failed("level not supported");
    bool ok = false;
    std::vector<PrinterRecord> printers = allPrinters(ok);
    *returned = 0;
    *needed = printers.empty() ? 0 : printerInfo2Size(printers);
    if (!ok) return failedCups();
    if (!buf || size < *needed) return failed("the buffer is too small");
    packPrinterInfo2(printers, buf);
    *returned = static_cast<std::uint32_t>(printers.size());
    return Ret{1, 0};
  }

  Ret GetDefaultPrinterW(char16_t* buf, std::uint32_t* size) override {
    if (!cupsLoaded()) return failed(kNoCups);
    // A null name asks for the default destination. size counts char16_t units including the
    // terminator, so "Office" needs 7.
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (!dest) return failed("no default printer");
    WStr name = w(cupsText(dest->name));
    cupsFreeDests(1, dest);
    if (name.null() || name.str().size() + 1 > *size) return failed("the buffer is too small");
    std::memcpy(buf, name.get(), (name.str().size() + 1) * sizeof(char16_t));
    return Ret{1, 0};
  }

  Ret OpenPrinterW(const char16_t* name, Handle* printer, const void*) override {
    if (!cupsLoaded()) return failed(kNoCups);
    if (!name) return failed("no printer name");
    std::string n = u16(name);
    // The printer must exist as a CUPS destination. The handle records only its name, and no
    // connection stays open.
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, n.c_str(), nullptr);
    if (!dest) return failed(std::string("no printer named ") + n);
    cupsFreeDests(1, dest);
    std::lock_guard<std::mutex> l(m_);
    // Handles and device contexts draw from the one counter next_, so no value is both, and no
    // value is handed out twice.
    Handle h = next_++;
    printers_[h].name = n;
    *printer = h;
    return Ret{1, 0};
  }

  // Asks CUPS afresh on every call. No cupsLoaded check is needed, because a valid handle exists
  // only after OpenPrinterW found libcups loaded.
  Ret GetPrinterW(Handle printer, std::uint32_t level, unsigned char* buf, std::uint32_t size,
                  std::uint32_t* needed) override {
    std::string name;
    // nameOf copies the name under the lock and then releases it, so the request below runs
    // without holding m_.
    if (!nameOf(printer, name) || level != 2) return failed("the handle is invalid");
    PrinterRecord rec;
    if (!onePrinter(name, rec)) return failedCups();
    std::vector<PrinterRecord> one{rec};
    *needed = printerInfo2Size(one);
    if (!buf || size < *needed) return failed("the buffer is too small");
    packPrinterInfo2(one, buf);
    return Ret{1, 0};
  }

  // The job ID becomes the call's result. A RAW document's data goes out through WritePrinter,
  // bypassing the Document's buffer.
  Ret StartDocPrinterW(Handle printer, std::uint32_t, const docInfo1* info) override {
    std::lock_guard<std::mutex> l(m_);
    auto it = printers_.find(printer);
    if (it == printers_.end()) return failed("the handle is invalid");
    std::string title = info->DocName ? u16(info->DocName) : "";
    Document& doc = it->second.doc;
    if (!doc.start(it->second.name, title.c_str(), CUPS_FORMAT_RAW)) {
      Ret r = failedCups();
      doc.cancel();
      return r;
    }
    return Ret{doc.job, 0};
  }

  // A raw stream carries no page marks, so this and EndPagePrinter do nothing.
  Ret StartPagePrinter(Handle) override { return Ret{1, 0}; }

  // Each write goes straight to CUPS unbuffered, and either counts as fully written or fails as a
  // whole.
  Ret WritePrinter(Handle printer, const void* data, std::uint32_t count, std::uint32_t* written) override {
    *written = 0;
    std::lock_guard<std::mutex> l(m_);
    auto it = printers_.find(printer);
    if (it == printers_.end() || !it->second.doc.http) return failed("no document is open");
    if (cupsWriteRequestData(it->second.doc.http, static_cast<const char*>(data), count) != HTTP_STATUS_CONTINUE)
      return failedCups();
    *written = count;
    return Ret{1, 0};
  }

  Ret EndPagePrinter(Handle) override { return Ret{1, 0}; }

  Ret EndDocPrinter(Handle printer) override {
    std::lock_guard<std::mutex> l(m_);
    auto it = printers_.find(printer);
    if (it == printers_.end() || !it->second.doc.http) return failed("no document is open");
    // finish closes the connection, so a second EndDocPrinter fails with no document open.
    bool ok = it->second.doc.finish();
    return ok ? Ret{1, 0} : failedCups();
  }

  Ret ClosePrinter(Handle printer) override {
    std::lock_guard<std::mutex> l(m_);
    auto it = printers_.find(printer);
    if (it == printers_.end()) return failed("the handle is invalid");
    // Closes any open connection without cancelling its job, then forgets the handle.
    it->second.doc.close();
    printers_.erase(it);
    return Ret{1, 0};
  }

  // Only level 1 is served, and a missing job-state counts as pending. A completed job is printed
  // and complete, a cancelled one fails the call, and an aborted one is an error. A job not yet
  // done takes its status from the printer's reasons through jobTrouble, plus BLOCKED_DEVQ when
  // CUPS has stopped it.
  Ret GetJobW(Handle printer, std::uint32_t jobId, std::uint32_t level, unsigned char* buf, std::uint32_t size,
              std::uint32_t* needed) override {
    std::string name;
    if (!nameOf(printer, name) || level != 1) return failed("the handle is invalid");
    static const char* const attrs[] = {"job-state", "job-state-reasons"};
    ipp_t* req = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri(name).c_str());
    ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", static_cast<int>(jobId));
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, attrs);
    ipp_t* resp = cupsDoRequest(CUPS_HTTP_DEFAULT, req, "/");
    if (!resp || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
      ippDelete(resp);
      return failedCups();
    }
    ipp_attribute_t* st = ippFindAttribute(resp, "job-state", IPP_TAG_ENUM);
    int state = st ? ippGetInteger(st, 0) : IPP_JSTATE_PENDING;
    ippDelete(resp);
    std::uint32_t status = 0;
    switch (state) {
      case IPP_JSTATE_COMPLETED: status = JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE; break;
      case IPP_JSTATE_CANCELED: return failed("the job was canceled");
      case IPP_JSTATE_ABORTED: status = JOB_STATUS_ERROR; break;
      default: {
        // A waiting job takes on the printer's trouble.
        PrinterRecord rec;
        // If the printer query fails, the job still answers, with status 0 or only BLOCKED_DEVQ.
        if (onePrinter(name, rec)) status = jobTrouble(rec.status);
        if (state == IPP_JSTATE_STOPPED) status |= JOB_STATUS_BLOCKED_DEVQ;
      }
    }
    *needed = sizeof(jobInfo1);
    // needed is set first, so a buffer that is too small still learns the size.
    if (size < sizeof(jobInfo1)) return failed("the buffer is too small");
    jobInfo1 info{};
    info.JobId = jobId;
    info.Status = status;
    std::memcpy(buf, &info, sizeof info);
    return Ret{1, 0};
  }

  Ret SetJobW(Handle printer, std::uint32_t jobId, std::uint32_t, unsigned char*, std::uint32_t command) override {
    std::string name;
    if (!nameOf(printer, name)) return failed("the handle is invalid");
    // Only deletion is supported, carried out as a cancel with purge set.
    if (command != JOB_CONTROL_DELETE) return failed("command not supported");
    if (cupsCancelJob2(CUPS_HTTP_DEFAULT, name.c_str(), static_cast<int>(jobId), 1) > IPP_STATUS_OK_EVENTS_COMPLETE)
      return failedCups();
    return Ret{1, 0};
  }

  // Reads the printer's default page once, at creation, so later changes to its defaults do not
  // reach this context. The context's number is the call's result.
  Ret CreateDCW(const char16_t*, const char16_t* device, const char16_t*, const void*) override {
    if (!cupsLoaded()) return failed(kNoCups);
    if (!device) return failed("no printer name");
    std::string name = u16(device);
    bool found = false;
    Page page = defaultPage(name, found);
    if (!found) return failedCups();
    std::lock_guard<std::mutex> l(m_);
    DC dc = next_++;
    dcs_[dc].name = name;
    dcs_[dc].page = page;
    return Ret{static_cast<std::intptr_t>(dc), 0};
  }

  // Reports sizes in device pixels of the printable area, rounded down. For A4 without margins at
  // 300 dpi, 210 / 25.4 × 300 = 2480.3 gives 2480 across, and 3507 down. Any other index answers 0
  // with no error.
  Ret GetDeviceCaps(DC dc, int index) override {
    std::lock_guard<std::mutex> l(m_);
    auto it = dcs_.find(dc);
    if (it == dcs_.end()) return failed("the device context is invalid");
    const Page& p = it->second.page;
    auto px = [](double mm, int dpi) { return static_cast<std::intptr_t>(std::floor(mm / 25.4 * dpi)); };
    switch (index) {
      case HORZRES: return Ret{px(p.widthMM - p.left - p.right, p.dpiX), 0};
      case VERTRES: return Ret{px(p.lengthMM - p.top - p.bottom, p.dpiY), 0};
      case LOGPIXELSX: return Ret{p.dpiX, 0};
      case LOGPIXELSY: return Ret{p.dpiY, 0};
      default: return Ret{0, 0};
    }
  }

  // Starts a PostScript job and writes its header. The page count is deferred with (atend) and
  // written by EndDoc. Failures return -1.
  Ret StartDocW(DC dc, const docInfoW* info) override {
    std::lock_guard<std::mutex> l(m_);
    auto it = dcs_.find(dc);
    if (it == dcs_.end()) return failed("the device context is invalid", -1);
    DeviceContext& d = it->second;
    std::string title = info->DocName ? u16(info->DocName) : "";
    if (!d.doc.start(d.name, title.c_str(), "application/postscript")) {
      Ret r = failedCups(-1);
      d.doc.cancel();
      return r;
    }
    // The sheet in points, 72 to the inch: A4 gives 595.28 by 841.89 and a bounding box of 595 by
    // 842.
    double w = d.page.widthMM / 25.4 * 72, h = d.page.lengthMM / 25.4 * 72;
    d.doc.write("%!PS-Adobe-3.0\n%%Creator: Quorvane Print Agent\n%%Pages: (atend)\n%%BoundingBox: 0 0 " +
                std::to_string(static_cast<int>(std::lround(w))) + " " +
                std::to_string(static_cast<int>(std::lround(h))) + "\n%%EndComments\n%%BeginSetup\n<< /PageSize [" +
                num(w) + " " + num(h) + "] >> setpagedevice\n%%EndSetup\n");
    return Ret{d.doc.job, 0};
  }

  Ret StartPage(DC dc) override {
    std::lock_guard<std::mutex> l(m_);
    auto it = dcs_.find(dc);
    if (it == dcs_.end() || !it->second.doc.http) return failed("no document is open", -1);
    DeviceContext& d = it->second;
    ++d.pages;
    // Numbers the page and opens a save, which EndPage closes with restore so that no page's state
    // carries into the next.
    d.doc.write("%%Page: " + std::to_string(d.pages) + " " + std::to_string(d.pages) + "\nsave\n");
    return Ret{1, 0};
  }

  // Draws rows of a 24-bit bottom-up bitmap into the device-pixel rectangle given, as an inline
  // image of RGB samples encoded in ASCII85. On success the result is the number of rows drawn.
  Ret StretchDIBits(DC dc, int xDest, int yDest, int destWidth, int destHeight, int, int ySrc, int srcWidth,
                    int srcHeight, const void* bits, const bmiHeader* info, std::uint32_t, std::uint32_t) override {
    std::lock_guard<std::mutex> l(m_);
    auto it = dcs_.find(dc);
    if (it == dcs_.end() || !it->second.doc.http) return failed("no document is open");
    DeviceContext& d = it->second;
    const Page& p = d.page;
    // Device pixels from the printable area's top left corner, to points from the sheet's bottom left.
    double ptX = 72.0 / p.dpiX, ptY = 72.0 / p.dpiY;
    // At 300 dpi with no margins, xDest 300 is 300 × 0.24 = 72 points, one inch in from the left
    // edge.
    double x = p.left / 25.4 * 72 + xDest * ptX;
    double top = (p.lengthMM - p.top) / 25.4 * 72 - yDest * ptY;
    double wPt = destWidth * ptX, hPt = destHeight * ptY;
    // translate moves the origin to the image's bottom left corner and scale stretches the unit
    // square to its size; the ImageMatrix [w 0 0 -h 0 h] then puts the first row of samples at the
    // top.
    std::string out = "gsave\n" + num(x) + " " + num(top - hPt) + " translate " + num(wPt) + " " + num(hPt) +
                      " scale\n/DeviceRGB setcolorspace\n<< /ImageType 1 /Width " + std::to_string(srcWidth) +
                      " /Height " + std::to_string(srcHeight) +
                      " /BitsPerComponent 8 /Decode [0 1 0 1 0 1] /ImageMatrix [" + std::to_string(srcWidth) +
                      " 0 0 " + std::to_string(-srcHeight) + " 0 " + std::to_string(srcHeight) +
                      "] /DataSource currentfile /ASCII85Decode filter >> image\n";
    const auto* rows = static_cast<const std::uint8_t*>(bits);
    // Rows are padded to a multiple of four bytes and sized by the whole bitmap's width: 5 pixels
    // take 15 bytes, padded to 16.
    std::size_t stride = (static_cast<std::size_t>(info->Width) * 3 + 3) & ~std::size_t(3);
    Ascii85 enc(out);
    // The band's rows, top first: the bitmap stores them bottom-up.
    for (int r = ySrc + srcHeight - 1; r >= ySrc; --r) {
      const std::uint8_t* row = rows + static_cast<std::size_t>(r) * stride;
      for (int c = 0; c < srcWidth; ++c) {
        // Pixels are stored blue, green, red and are written red, green, blue for DeviceRGB.
        enc.put(row[3 * c + 2]);
        enc.put(row[3 * c + 1]);
        enc.put(row[3 * c]);
      }
      // Hands finished rows to the document at 64 KiB so a large band is not held in memory whole;
      // the encoder keeps appending to the emptied string.
      if (out.size() >= 65536) {
        d.doc.write(out);
        out.clear();
      }
    }
    enc.end();
    out += "grestore\n";
    d.doc.write(out);
    // ok covers only the data flushed so far. A failure in what is still buffered shows up at
    // EndDoc, when finish flushes it.
    if (!d.doc.ok) return failedCups();
    return Ret{srcHeight, 0};
  }

  Ret EndPage(DC dc) override {
    std::lock_guard<std::mutex> l(m_);
    auto it = dcs_.find(dc);
    if (it == dcs_.end() || !it->second.doc.http) return failed("no document is open", -1);
    // Closes the page's save and prints the page.
    it->second.doc.write("restore\nshowpage\n");
    return Ret{1, 0};
  }

  Ret EndDoc(DC dc) override {
    std::lock_guard<std::mutex> l(m_);
    auto it = dcs_.find(dc);
    if (it == dcs_.end() || !it->second.doc.http) return failed("no document is open", -1);
    DeviceContext& d = it->second;
    // Completes the trailer with the page count announced earlier as (atend).
    d.doc.write("%%Trailer\n%%Pages: " + std::to_string(d.pages) + "\n%%EOF\n");
    return d.doc.finish() ? Ret{1, 0} : failedCups(-1);
  }

  Ret AbortDoc(DC dc) override {
    std::lock_guard<std::mutex> l(m_);
    auto it = dcs_.find(dc);
    if (it == dcs_.end()) return failed("the device context is invalid", -1);
    // Cancels the job and closes the connection; the context itself stays until DeleteDC.
    it->second.doc.cancel();
    return Ret{1, 0};
  }

  Ret DeleteDC(DC dc) override {
    std::lock_guard<std::mutex> l(m_);
    auto it = dcs_.find(dc);
    if (it == dcs_.end()) return failed("the device context is invalid");
    // An unfinished document's connection is closed without cancelling its job.
    it->second.doc.close();
    dcs_.erase(it);
    return Ret{1, 0};
  }

  // Only kCupsError has a text of its own, the calling thread's last message; any other code is
  // shown by its number.
  std::string errorText(std::uint32_t code) override {
    if (code == kCupsError) return lastError;
    return "error #" + std::to_string(code);
  }

private:
  // Maps printer status bits to job status bits; a paper jam or an open door, for instance, gives
  // USER_INTERVENTION and BLOCKED_DEVQ.
  static std::uint32_t jobTrouble(std::uint32_t printerStatus) {
    std::uint32_t s = 0;
    if (printerStatus & (PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_PAPER_PROBLEM)) s |= JOB_STATUS_PAPEROUT;
    if (printerStatus & (PRINTER_STATUS_OFFLINE | PRINTER_STATUS_NOT_AVAILABLE)) s |= JOB_STATUS_OFFLINE;
    if (printerStatus & (PRINTER_STATUS_PAPER_JAM | PRINTER_STATUS_DOOR_OPEN))
      s |= JOB_STATUS_USER_INTERVENTION | JOB_STATUS_BLOCKED_DEVQ;
    if (printerStatus & PRINTER_STATUS_ERROR) s |= JOB_STATUS_ERROR;
    return s;
  }

  bool nameOf(Handle h, std::string& name) {
    std::lock_guard<std::mutex> l(m_);
    auto it = printers_.find(h);
    if (it == printers_.end()) return false;
    name = it->second.name;
    return true;
  }

  // Guards next_, printers_ and dcs_. The document calls hold it while they write to CUPS, so
  // calls on different handles wait for one another.
  std::mutex m_;
  std::uintptr_t next_ = 1;
  std::map<Handle, Printing> printers_;
  std::map<DC, DeviceContext> dcs_;
};

}  // namespace

// One platform per process, created on the first call.
Platform& systemPlatform() {
  static CupsPlatform p;
  return p;
}

}  // namespace qv
