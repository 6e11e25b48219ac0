#pragma once
// The platform's records as the spooler and GDI calls pass them, declared here
// in their documented 64-bit Windows layouts so that every implementation of
// the platform seam speaks the same bytes.
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// PRINTER_INFO_2W
struct printerInfo2 {
  char16_t* pServerName;
  char16_t* pPrinterName;
  char16_t* pShareName;
  char16_t* pPortName;
  char16_t* pDriverName;
  char16_t* pComment;
  char16_t* pLocation;
  void* pDevMode;
  char16_t* pSepFile;
  char16_t* pPrintProcessor;
  char16_t* pDatatype;
  char16_t* pParameters;
  void* pSecurityDescriptor;
  std::uint32_t Attributes;
  std::uint32_t Priority;
  std::uint32_t DefaultPriority;
  std::uint32_t StartTime;
  std::uint32_t UntilTime;
  std::uint32_t Status;
  std::uint32_t cJobs;
  std::uint32_t AveragePPM;
};

// SYSTEMTIME
struct systemTime {
  std::uint16_t Year, Month, DayOfWeek, Day, Hour, Minute, Second, Milliseconds;
};

// JOB_INFO_1W
struct jobInfo1 {
  std::uint32_t JobId;
  char16_t* pPrinterName;
  char16_t* pMachineName;
  char16_t* pUserName;
  char16_t* pDocument;
  char16_t* pDatatype;
  char16_t* pStatus;
  std::uint32_t Status;
  std::uint32_t Priority;
  std::uint32_t Position;
  std::uint32_t TotalPages;
  std::uint32_t PagesPrinted;
  systemTime Submitted;
};

// DOC_INFO_1W
struct docInfo1 {
  const char16_t* DocName;
  const char16_t* OutputFile;
  const char16_t* Datatype;
};

// DOCINFOW
struct docInfoW {
  std::int32_t Size;
  const char16_t* DocName;
  const char16_t* Output;
  const char16_t* Datatype;
  std::uint32_t Type;
};

// BITMAPINFOHEADER: 40 bytes, no colour table after it.
#pragma pack(push, 2)
struct bmiHeader {
  std::uint32_t Size;
  std::int32_t Width;
  std::int32_t Height;
  std::uint16_t Planes;
  std::uint16_t Bits;
  std::uint32_t Compression;
  std::uint32_t SizeImage;
  std::int32_t XPM;
  std::int32_t YPM;
  std::uint32_t ClrUsed;
  std::uint32_t ClrImportant;
};
#pragma pack(pop)

static_assert(sizeof(printerInfo2) == 136, "PRINTER_INFO_2W layout");
static_assert(sizeof(jobInfo1) == 96, "JOB_INFO_1W layout");
static_assert(sizeof(docInfoW) == 40, "DOCINFOW layout");
static_assert(sizeof(bmiHeader) == 40, "BITMAPINFOHEADER layout");

// What a platform knows of one printer, to be packed as a printerInfo2.
struct PrinterRecord {
  std::string name, driver, port;
  std::uint32_t attributes = 0, status = 0, jobs = 0;
};

// The bytes a level-2 printer query needs for these printers: the records,
// then their strings.
std::uint32_t printerInfo2Size(const std::vector<PrinterRecord>& printers);
// Packs the printers into buf (at least printerInfo2Size bytes, aligned for pointers).
void packPrinterInfo2(const std::vector<PrinterRecord>& printers, unsigned char* buf);

// Printer attribute and status bits.
inline constexpr std::uint32_t PRINTER_ATTRIBUTE_WORK_OFFLINE = 0x400;
inline constexpr std::uint32_t PRINTER_STATUS_PAUSED = 0x1;
inline constexpr std::uint32_t PRINTER_STATUS_ERROR = 0x2;
inline constexpr std::uint32_t PRINTER_STATUS_PAPER_JAM = 0x8;
inline constexpr std::uint32_t PRINTER_STATUS_PAPER_OUT = 0x10;
inline constexpr std::uint32_t PRINTER_STATUS_PAPER_PROBLEM = 0x40;
inline constexpr std::uint32_t PRINTER_STATUS_OFFLINE = 0x80;
inline constexpr std::uint32_t PRINTER_STATUS_NOT_AVAILABLE = 0x1000;
inline constexpr std::uint32_t PRINTER_STATUS_NO_TONER = 0x40000;
inline constexpr std::uint32_t PRINTER_STATUS_USER_INTERVENTION = 0x100000;
inline constexpr std::uint32_t PRINTER_STATUS_DOOR_OPEN = 0x400000;

// Job status bits.
inline constexpr std::uint32_t JOB_STATUS_PAUSED = 0x1;
inline constexpr std::uint32_t JOB_STATUS_ERROR = 0x2;
inline constexpr std::uint32_t JOB_STATUS_DELETING = 0x4;
inline constexpr std::uint32_t JOB_STATUS_SPOOLING = 0x8;
inline constexpr std::uint32_t JOB_STATUS_PRINTING = 0x10;
inline constexpr std::uint32_t JOB_STATUS_OFFLINE = 0x20;
inline constexpr std::uint32_t JOB_STATUS_PAPEROUT = 0x40;
inline constexpr std::uint32_t JOB_STATUS_PRINTED = 0x80;
inline constexpr std::uint32_t JOB_STATUS_BLOCKED_DEVQ = 0x200;
inline constexpr std::uint32_t JOB_STATUS_USER_INTERVENTION = 0x400;
inline constexpr std::uint32_t JOB_STATUS_COMPLETE = 0x1000;
inline constexpr std::uint32_t JOB_CONTROL_DELETE = 5;

// Device capability indexes.
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;

}  // namespace qv
