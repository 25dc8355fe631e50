// CSV import: decoding (encoding detection), line splitting, separator
// detection, field splitting, and the analysis of a whole file with the
// import dialog's preview built from it.
#include <QByteArray>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "importexport/csv_import.h"
#include "importexport/csv_reader.h"

namespace {

// The file the analysis reads lives in memory (a memfd named through
// /proc/self/fd), so the target costs no disk writes.
struct MemoryFile {
    int fd = ::memfd_create("tarnwick-fuzz-csv", MFD_CLOEXEC);
    QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);

    void fill(const uint8_t* data, size_t size) {
        if (fd < 0 || ::ftruncate(fd, 0) != 0) std::abort();
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
    }
};

MemoryFile& scratchFile() {
    static auto* file = new MemoryFile;  // lives as long as the process
    return *file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    CsvEncoding encoding = CsvEncoding::Utf8;
    const QString text = decodeCsvBytes(bytes, &encoding);
    decodeWindows1251(bytes);

    std::vector<QStringView> views;
    std::vector<QChar> scratch;
    forEachCsvLine(text, [&](QStringView line) {
        const QChar separator = detectSeparator(line);
        if (separator != u',' && separator != u';') std::abort();
        const QStringList fields = splitCsvLine(line, separator);
        splitCsvLineViews(line, separator, views, scratch);
        if (views.size() != static_cast<size_t>(fields.size())) std::abort();
        for (qsizetype i = 0; i < fields.size(); ++i) {
            if (views[static_cast<size_t>(i)] != fields[i]) std::abort();
            isEmailText(fields[i]);
        }
        isBlankCsvLine(line);
        return true;
    });
    splitCsvLines(text, kImportPreviewLines);

    scratchFile().fill(data, size);
    qint64 lastOffset = 0;
    forEachCsvFileLine(scratchFile().path, [&](QStringView, qint64 offset, qint64 total) {
        if (offset < lastOffset || offset > total) std::abort();
        lastOffset = offset;
        return true;
    });
    try {
        const ImportAnalysis analysis = analyseImportFile(scratchFile().path);
        ImportDialogState state(analysis);
        for (const bool header : {analysis.headerGuess, !analysis.headerGuess}) {
            state.setHeader(header);
            state.columnTitles();
            state.columnWidths();
            state.previewRows();
            state.nameItems();
            state.confirm();
            state.options();
        }
    } catch (const AppError&) {
        // The operator is told; nothing else to check.
    }
    return 0;
}
