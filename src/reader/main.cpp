// sbl-read: lists the applications in APP.TXT as text, CSV, JSON or a
// workbook, and tells what in the file is damaged.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "reader/deliver.h"
#include "reader/follow.h"
#include "record/record_format.h"
#include "reader/listing.h"
#include "reader/output.h"
#include "reader/read_file.h"
#include "reader/workbook.h"

namespace {

// Usage prints this on standard error and --help on standard output. The defaults and exit
// statuses named here are plain text, so a change to the options parsed in main, or to what a
// status means, has to be made here too.
constexpr const char* kUsage =
    "usage: sbl-read [--text | --csv | --json | --xlsx FILE] [--follow] [FILE...]\n"
    "Lists the applications in FILE (APP.TXT here when none is given; - is standard input).\n"
    "  --text       each application numbered, its answers labelled (the default)\n"
    "  --csv        CSV, a header row of field names and a row per application\n"
    "  --json       JSON Lines, an object per application\n"
    "  --xlsx FILE  a spreadsheet workbook written to FILE, every answer a text cell\n"
    "  --follow     then each new application as it is committed, until interrupted (one FILE)\n"
    "  --exec COMMAND --state STATEFILE\n"
    "               runs COMMAND (with /bin/sh -c) for each application not delivered yet, its\n"
    "               JSON object on standard input, and keeps the position in STATEFILE\n"
    "               (with --follow: then for each new one, until interrupted)\n"
    "  --exec-timeout SECONDS  the most a run of COMMAND may take (60)\n"
    "  --retry-pause SECONDS   the first pause before a failed COMMAND is run again (1), doubled\n"
    "               each time up to 5 minutes\n"
    "  --from-end   without a STATEFILE yet: the applications in the file now are not delivered\n"
    "Damage goes to standard error. Exit status: 0 clean, 1 damage found, 2 a file could not be read;\n"
    "with --exec, 3 when a command failed and the rest is left for the next run.\n";

// Hands back the exit status for main to return, so a wrong command line ends with the same status
// as a file that could not be read.
int Usage(const std::string& complaint) {
    std::fprintf(stderr, "sbl-read: %s\n%s", complaint.c_str(), kUsage);
    return kFileUnreadable;
}

}  // namespace

// Arguments are taken strictly left to right, and checks on how options combine wait until all are
// read, so their order does not matter there. Either DeliverRecords then takes over the whole run,
// or the listing is done between StartOutput and EndOutput.
int main(int argc, char** argv) {
    ListingForm form = ListingForm::Text;
    std::string workbookPath;
    bool following = false;
    bool formGiven = false;
    DeliveryOptions deliveryOptions;
    // timeoutGiven stands for --retry-pause as well; it only serves to refuse either one without
    // --exec.
    bool delivering = false, stateGiven = false, timeoutGiven = false;
    std::vector<std::string> files;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (options && arg == "--") {
            // From here on every argument is a file name, even one that starts with a dash.
            options = false;
        } else if (options && arg == "--text") {
            // The last form given wins: --csv --json lists JSON, though formGiven stays set by
            // --csv.
            form = ListingForm::Text;
            formGiven = true;
        } else if (options && arg == "--csv") {
            form = ListingForm::Csv;
            formGiven = true;
        } else if (options && arg == "--json") {
            // formGiven is left alone, because JSON is what --exec hands on, and the two may be
            // given together.
            form = ListingForm::Json;
        } else if (options && (arg == "--xlsx" || arg.starts_with("--xlsx="))) {
            if (arg == "--xlsx" && i + 1 == argc) return Usage("--xlsx needs the workbook's file name");
            // The seven characters cut off are "--xlsx=", so --xlsx=a.xlsx gives a.xlsx; the
            // separate form takes the next argument whatever it looks like.
            workbookPath = arg == "--xlsx" ? argv[++i] : std::string(arg.substr(7));
            if (workbookPath.empty()) return Usage("--xlsx needs the workbook's file name");
            if (!WorkbookAvailable())
                return Usage("--xlsx: this sbl-read was built without the workbook library (libxlsxwriter)");
            form = ListingForm::Xlsx;
            formGiven = true;
        } else if (options && (arg == "--exec" || arg == "--state" || arg == "--exec-timeout" || arg == "--retry-pause")) {
            if (i + 1 == argc || argv[i + 1][0] == '\0') return Usage(std::string(arg) + " needs a value");
            std::string value = argv[++i];
            if (arg == "--exec") {
                deliveryOptions.command = value;
                delivering = true;
            } else if (arg == "--state") {
                deliveryOptions.statePath = value;
                stateGiven = true;
            } else if (arg == "--retry-pause") {
                char* end = nullptr;
                double seconds = std::strtod(value.c_str(), &end);
                // The range is tested in the positive and negated so that "nan", which strtod
                // accepts, is refused too. Text without a number leaves end at its start and fails
                // the first test.
                if (*end != '\0' || !(seconds >= 0.001 && seconds <= 300))
                    return Usage("--retry-pause takes seconds, from 0.001 to 300");
                // Rounded to the nearest millisecond: 0.0015 becomes 2, and the lower limit of
                // 0.001 keeps the pause from becoming 0.
                deliveryOptions.firstPauseMs = static_cast<int>(seconds * 1000 + 0.5);
                timeoutGiven = true;
            } else {
                char* end = nullptr;
                long seconds = std::strtol(value.c_str(), &end, 10);
                // A number too large for long comes back from strtol as its largest value, and so
                // fails the upper limit.
                if (*end != '\0' || seconds < 1 || seconds > 86400)
                    return Usage("--exec-timeout takes whole seconds, from 1 to 86400");
                deliveryOptions.timeoutSeconds = static_cast<int>(seconds);
                timeoutGiven = true;
            }
        } else if (options && arg == "--from-end") {
            deliveryOptions.fromEnd = true;
        } else if (options && (arg == "--follow" || arg == "-f")) {
            following = true;
        } else if (options && (arg == "--help" || arg == "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is too short to match here and goes on to the files, as standard input.
            return Usage(std::string("unknown option ") + argv[i]);
        } else {
            files.emplace_back(arg);
        }
    }
    // Must come before the checks below, which look at files[0].
    if (files.empty()) files.emplace_back(kRecordFileName);
    if (following && (files.size() > 1 || files[0] == "-")) return Usage("--follow follows one file, by its name");
    if (following && form == ListingForm::Xlsx) return Usage("--follow lists on standard output, not into a workbook");

    if (delivering) {
        if (!stateGiven) return Usage("--exec needs --state FILE, where the position delivered up to is kept");
        if (files.size() > 1 || files[0] == "-") return Usage("--exec delivers from one file, by its name");
        if (formGiven) return Usage("--exec hands each application on as JSON: --text, --csv and --xlsx do not go with it");
        deliveryOptions.path = files[0];
        deliveryOptions.following = following;
        // Returns before StartOutput, so no CSV header or other listing output is begun for a
        // delivery.
        return DeliverRecords(deliveryOptions);
    }
    if (stateGiven || timeoutGiven || deliveryOptions.fromEnd)
        return Usage("--state, --exec-timeout, --retry-pause and --from-end go with --exec");

    if (!StartOutput(form, files.size() > 1, workbookPath)) return kFileUnreadable;
    int status = kFileClean;
    if (following) {
        status = FollowRecordFile(files[0]);
    } else {
        for (const std::string& file : files) {
            // The worst status is kept: damage in the first file (1) and a clean second one (0)
            // give 1. An unreadable file does not stop the ones after it.
            status = std::max(status, ReadRecordFile(file));
            if (ListingFailed()) break;
        }
    }
    // Runs after a listing that was cut short as well, and a failure here outranks whatever the
    // files gave.
    if (!EndOutput()) status = kFileUnreadable;
    return status;
}
