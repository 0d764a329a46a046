// The applicant's eight answers, each the whole line as typed.
#pragma once
#include <string>

struct AnswerSet {
    std::string handle;
    std::string name;
    std::string age;
    std::string phone;
    std::string address;
    std::string address2;
    std::string groups;
    std::string position;
};
