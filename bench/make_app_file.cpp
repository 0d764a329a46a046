// Writes an application record file of COUNT records, as sbl writes them,
// for the reader's benchmark. The answers vary from record to record and
// hold commas, quotes and bytes above 127, as real ones do.
//
//   make_app_file COUNT PATH
#include <cstdio>
#include <cstdlib>
#include <string>

#include "record/record_format.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_app_file COUNT PATH\n");
        return 2;
    }
    long count = std::atol(argv[1]);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    for (long i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        AnswerSet answers;
        answers.handle = "Zero Cool " + n;
        answers.name = "Dade \"The Kid\" Murphy";
        answers.age = std::to_string(14 + i % 20);
        answers.phone = "555-" + std::to_string(1000 + i % 9000);
        answers.address = n + " Main St, Apt " + std::to_string(i % 40);
        answers.address2 = i % 3 == 0 ? "" : "Caf\x82 \xDB\xB2\xB1\xB0";
        answers.groups = "none, really";
        answers.position = i % 2 == 0 ? "CODER" : "HACKER \xF0\xF0";
        std::string record = FormatRecord(answers);
        std::fwrite(record.data(), 1, record.size(), out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
