// --exec: hands each whole record of a record file, in the file's order, to
// a command (run_command.h) with the record as one JSON object on its
// standard input, and saves the position after each delivery in a state
// file (delivery_state.h), so that a record is delivered again only when
// sbl-read ends between the command's success and the save. A failed
// command is tried again after a pause that grows from 1 s to 5 minutes.
// With `following`, the file is followed by its name as --follow does: when
// another file takes the name, the old one's last records are delivered,
// then the new one's from its start.
#pragma once
#include <string>

struct DeliveryOptions {
    std::string path;       // the record file
    std::string command;    // run with /bin/sh -c for each record
    std::string statePath;
    int timeoutSeconds = 60;
    int firstPauseMs = 1000;  // the first pause before a try again, doubled each time up to 5 minutes
    bool following = false;
    bool fromEnd = false;   // without a state file: the records in the file now are not delivered
};

// A delivery run that ended before everything new was delivered (without
// `following`): a command failed, or a terminating signal came.
constexpr int kDeliveryLeftOver = 3;

// The exit status: 0 when everything new was delivered (following: when a
// terminating signal ended it), kDeliveryLeftOver, or 2 when the file or the
// state file could not be read.
int DeliverRecords(const DeliveryOptions& options);
