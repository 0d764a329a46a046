// sbl-read: lists the applications in APP.TXT as text, CSV or JSON, and
// tells what in the file is damaged.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "record/record_format.h"
#include "reader/listing.h"
#include "reader/read_file.h"

namespace {

constexpr const char* kUsage =
    "usage: sbl-read [--text | --csv | --json] [FILE...]\n"
    "Lists the applications in FILE (APP.TXT here when none is given; - is standard input).\n"
    "  --text  each application numbered, its answers labelled (the default)\n"
    "  --csv   CSV, a header row of field names and a row per application\n"
    "  --json  JSON Lines, an object per application\n"
    "Damage goes to standard error. Exit status: 0 clean, 1 damage found, 2 a file could not be read.\n";

}  // namespace

int main(int argc, char** argv) {
    ListingForm form = ListingForm::Text;
    std::vector<std::string> files;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && arg == "--text") {
            form = ListingForm::Text;
        } else if (options && arg == "--csv") {
            form = ListingForm::Csv;
        } else if (options && arg == "--json") {
            form = ListingForm::Json;
        } else if (options && (arg == "--help" || arg == "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "sbl-read: unknown option %s\n%s", argv[i], kUsage);
            return kFileUnreadable;
        } else {
            files.emplace_back(arg);
        }
    }
    if (files.empty()) files.emplace_back(kRecordFileName);

    StartListing(form, files.size() > 1);
    int status = kFileClean;
    for (const std::string& file : files) status = std::max(status, ReadRecordFile(file));
    if (!EndListing()) {
        ReportFailure("standard output", errno);
        status = kFileUnreadable;
    }
    return status;
}
