/*
 * Wraps two POSIX-level services: reading the process's own arguments from /proc, and running a
 * function synchronously on a new thread that has a chosen stack size and name.
 */
#include <pthread.h>

#include <cstring>
#include <fstream>

#include "velto/process.hpp"

namespace velto {

std::vector<std::string> process_arguments() {
    std::vector<std::string> args;
    // Arguments are NUL-separated in this file, and an unreadable file yields an empty list.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

namespace {

struct ThreadJob {
    const std::function<void()>* fn;
    std::string name;
};

void* thread_main(void* arg) {
    auto* job = static_cast<ThreadJob*>(arg);
    // Thread names are limited to 15 bytes here.
    if (job->name.size() > 15) job->name.resize(15);
    pthread_setname_np(pthread_self(), job->name.c_str());
    (*job->fn)();
    return nullptr;
}

}  // namespace

bool run_on_own_thread(std::size_t stack_size, const char* name, const std::function<void()>& fn,
                       std::string* error) {
    // job lives in this frame, and the join below keeps it valid for the thread's whole run, so
    // the call blocks until fn returns.
    ThreadJob job{&fn, name ? name : ""};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_size);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, thread_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        if (error) *error = std::strerror(rc);
        return false;
    }
    pthread_join(thread, nullptr);
    return true;
}

}  // namespace velto
