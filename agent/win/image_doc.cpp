/*
 * Prints one decoded image as a GDI document and hands the job to watchJob. printImage opens the
 * printer, lets refused decide whether to stop early, creates a device context, reads its
 * resolution and asks layoutPage how many bands the image needs. Over kMaxPages it returns a
 * wrapped tooManyPages before the spooler sees anything. Each band becomes one page, drawn by
 * StretchDIBits from the single bitmap that ImageBits builds lazily. Handles closes the DC and the
 * printer on every return.
 */
#include "agent/win/image_doc.hpp"

#include <algorithm>
#include <climits>

#include "agent/win/raw.hpp"
#include "agent/win/wide.hpp"

namespace qv {

// The bitmap is built on the first call only, and the pixels are then freed, which is why the
// constructor copies width and height.
const Bitmap& ImageBits::bitmap() {
  if (!bmp_) {
    bmp_ = imageBits(img_);
    img_.pixels.reset();
  }
  return *bmp_;
}

namespace {

int toInt(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }

// Releases the device context and the printer handle on every way out, in
// that order.
class Handles {
public:
  Handles(Platform& p, Handle printer) : p_(p), printer_(printer) {}
  ~Handles() {
    if (dc_) p_.DeleteDC(dc_);
    p_.ClosePrinter(printer_);
  }
  void setDC(DC dc) { dc_ = dc; }

private:
  Platform& p_;
  Handle printer_;
  // Stays 0 until setDC, so a failure before CreateDC closes only the printer.
  DC dc_ = 0;
};

}  // namespace

const Err& tooManyPages() {
  static const Err e("too many pages");
  return e;
}

std::pair<Result, Err> printImage(Platform& p, std::string_view printer, std::string_view doc, ImageBits& image,
                                  double mm, const Waiter& waiter) {
  Handle h = 0;
  // Handles exists only after a successful open, so a failed open closes nothing.
  if (Err e = openPrinter(p, printer, h)) return {Result{}, e};
  Handles handles(p, h);

  std::pair<Result, Err> refusal;
  if (refused(p, h, refusal)) return refusal;

  WStr driver = w("WINSPOOL");
  WStr device = w(printer);
  Ret created = p.CreateDCW(driver.get(), device.get(), nullptr, nullptr);
  if (created.r == 0) return {Result{}, Err("CreateDC: " + p.errorText(created.err))};
  DC dc = static_cast<DC>(created.r);
  handles.setDC(dc);

  auto cap = [&](int index) { return static_cast<std::int32_t>(p.GetDeviceCaps(dc, index).r); };
  pageCaps caps{};
  caps.HorzRes = cap(HORZRES);
  caps.VertRes = cap(VERTRES);
  caps.DpiX = cap(LOGPIXELSX);
  caps.DpiY = cap(LOGPIXELSY);
  if (caps.HorzRes < 1 || caps.VertRes < 1 || caps.DpiX < 1 || caps.DpiY < 1)
    return {Result{}, Err("printer has no page size")};

  pageLayout layout = layoutPage(image.width(), image.height(), mm, caps);
  // Over 250 m of receipt paper: no real job; nothing reaches the spooler.
  if (layout.Pages > kMaxPages)
    return {Result{}, Err::wrap(tooManyPages(), "the image needs " + std::to_string(layout.Pages) +
                                                    " pages, at most " + std::to_string(kMaxPages))};
  // The bitmap is converted only after the page check, so a rejected image costs no conversion.
  const Bitmap& bmp = image.bitmap();

  WStr docName = w(doc);
  docInfoW info{40, docName.get(), nullptr, nullptr, 0};
  Ret started = p.StartDocW(dc, &info);
  // A positive result is the spool job id that watchJob later follows.
  if (static_cast<std::int32_t>(started.r) <= 0) return {Result{}, Err("StartDoc: " + p.errorText(started.err))};
  auto jobId = static_cast<std::uint32_t>(started.r);

  for (std::int64_t page = 0; page < layout.Pages; ++page) {
    const pageBand band = layoutBand(layout, page);
    if (static_cast<std::int32_t>(p.StartPage(dc).r) <= 0) {
      p.AbortDoc(dc);
      return {Result{}, Err("StartPage failed")};
    }
    auto drawn = static_cast<std::int32_t>(p.StretchDIBits(dc, 0, 0, toInt(layout.PrintWidth), toInt(band.DestHeight),
                                                           0, toInt(band.SrcY), image.width(), toInt(band.Rows),
                                                           bmp.bits.data(), &bmp.header, DIB_RGB_COLORS, SRCCOPY)
                                               .r);
    // Either 0 or -1 means the draw failed, and the document is aborted before returning.
    if (drawn == 0 || drawn == -1) {
      p.AbortDoc(dc);
      return {Result{}, Err("StretchDIBits failed")};
    }
    p.EndPage(dc);
  }
  if (static_cast<std::int32_t>(p.EndDoc(dc).r) <= 0) return {Result{}, Err("EndDoc failed")};
  return {watchJob(p, h, jobId, waiter), Err()};
}

}  // namespace qv
