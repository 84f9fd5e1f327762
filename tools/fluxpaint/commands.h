// What the subcommands of the fluxpaint tool share. A subcommand is a Declare function that adds
// it to the command line (its options, and a callback that stores the exit status in *status), and
// the function that runs it. main calls every Declare function listed in kCommands.
#pragma once
#include <CLI/CLI.hpp>

#include <string>

void DeclareInfo(CLI::App& app, int* status);
void DeclareRender(CLI::App& app, int* status);
void DeclareStudio(CLI::App& app, int* status);

// Prints "fluxpaint: FILE: reason" on standard error and returns 1, the status of a failure.
int Fail(const std::string& file, const std::string& why);

// An option value check: a whole number from lo to hi.
CLI::Validator WholeNumber(long lo, long hi);
