// Faults put into the system calls of a run: the k-th call of one operation fails, comes
// up short, or the process dies just before or after it as kill -9 would stop it. Unit
// tests install a fault directly; the test build of the binary (morva_faulty) takes one
// from the environment variable MORVA_FAULT, for instance "write:12:short", or
// "write:20:before@rename:3" for a call counted from a later point of the run.
#pragma once
#include <string>

// The calls a fault can be put into, by the names MORVA_FAULT gives them (a read at an
// offset counts as a read; thread is a thread's start, time a reading of the clock).
enum class FaultOperation {
    open, read, write, close, rename, remove, sync,
    lseek, ftruncate, stat, lstat, fstat, fchmod, access, fcntl, poll, realpath, readlink, getcwd,
    flock, opendir, statvfs, fopen, fork, thread, time, mmap, dlopen, copy_range, sigaction, getrlimit,
    count  // not a call: the number of them
};

enum class FaultAction {
    fail,        // the call fails: EIO (ENOSPC for a write, EAGAIN for a thread or a fork,
                 // ENOMEM for mmap, EINVAL for sigaction and getrlimit); a close still
                 // releases the handle
    short_write, // a write puts half its bytes and every later write finds the disk full
    die_before,  // SIGKILL before the call
    die_after,   // SIGKILL after the call
};

struct Fault {
    FaultOperation operation;
    long call;  // counted from 1 since the fault was installed, or since from_call
    FaultAction action;
    // With from_call > 0, calls are counted only after that call of from_operation: a stop
    // in a later phase of a run whose earlier phases make a varying number of calls.
    FaultOperation from_operation = FaultOperation::open;
    long from_call = 0;
};

// "operation:call:action" with an operation's name and fail short before after,
// optionally followed by "@operation:call" (the point the calls are counted from). False
// for any other text.
bool parse_fault(const std::string& text, Fault* fault);

// Counts the calls from now on and springs the fault at its call. When marker is not
// empty, the file of that name is created as the fault springs.
void install_fault(const Fault& fault, const std::string& marker = "");

// Puts the host's calls back.
void remove_fault();

// Calls of the operation since the fault was installed.
long fault_calls(FaultOperation operation);
