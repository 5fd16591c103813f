// Runs a program as a child process and collects its exit status and output, with a time bound.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace zuna::test {

struct ChildResult {
    int status = -1;  // exit status; -1 when it did not exit in time or was killed
    std::string out;
    std::string err;
};

inline ChildResult run_child(const std::vector<std::string>& argv,
                             std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    ChildResult result;
    int out_pipe[2];
    int err_pipe[2];
    // On a pipe failure the default result, with status -1 and no output, is returned before any
    // fork.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        // stdout and stderr are pointed at the write ends; the originals carry O_CLOEXEC and
        // vanish at exec, while the dup2 copies on 1 and 2 do not.
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execv does not search PATH, so argv[0] must be a path; exit code 127 marks a failed
        // exec.
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent drops its write ends so each read reaches end-of-file once every writer in the
    // child has closed.
    close(out_pipe[1]);
    close(err_pipe[1]);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_fds = 2;
    while (open_fds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The limit bounds the whole run, not each poll; on expiry the child is killed and the
        // loop left with pipes possibly open.
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        // A timeout or an interrupted poll loops back to recompute the time left.
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP is accepted so a hung-up pipe is read once more, yields n <= 0, and is
            // closed and counted.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A status is recorded only for a normal exit after both pipes reached end-of-file, so a
    // killed or signalled child keeps -1.
    if (WIFEXITED(status) && open_fds == 0) result.status = WEXITSTATUS(status);
    return result;
}

}  // namespace zuna::test
