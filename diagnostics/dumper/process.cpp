/*
 * Builds a linked list of thread records from a crashed process's task directory, stops those
 * threads with ptrace, and gives them names and registers. Each record carries a state, so a
 * failure on one thread marks that thread and the work goes on with the next. The order matters:
 * load_threads makes the records, attach_threads stops the threads, and read_names_and_registers
 * then relies on the states it left. detach_threads lets the threads go, and release_threads
 * empties the list.
 */
#include "process.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include "arch.h"

namespace {

// A copy of text, or "unknown" when it cannot be read or allocated.
char* NameOr(const char* path, size_t size) {
  // The caller owns this buffer, except when allocation fails and the shared dumper_unknown_name
  // is returned; release_threads tells the two apart by pointer before freeing.
  char* name = static_cast<char*>(calloc(size, 1));
  if (name == nullptr) return dumper_unknown_name;
  if (read_first_line(path, name, size) != 0) snprintf(name, size, "unknown");
  return name;
}

}  // namespace

int load_threads(dumper_process* process) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task", process->pid);
  errno = 0;
  DIR* dir = opendir(path);
  if (dir == nullptr) {
    int error = dumper_errno();
    DUMPER_LOG(ANDROID_LOG_ERROR, "PROCESS: load threads failed, errno=%d", error);
    return error;
  }
  // tail points at the link to fill next, so an empty list needs no special case and records keep
  // the directory's order.
  dumper_thread** tail = &process->threads;
  while (*tail != nullptr) tail = &(*tail)->next;
  while (dirent* entry = readdir(dir)) {
    int tid;
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    if (parse_decimal_int(entry->d_name, &tid) != 0) continue;
    dumper_thread* thread = static_cast<dumper_thread*>(calloc(1, sizeof(dumper_thread)));
    if (thread == nullptr) {
      DUMPER_LOG(ANDROID_LOG_ERROR, "PROCESS: load threads failed, errno=%d", DUMPER_ERR_NOMEM);
      closedir(dir);
      return DUMPER_ERR_NOMEM;
    }
    thread->state = THREAD_OK;
    thread->pid = process->pid;
    thread->tid = tid;
    *tail = thread;
    tail = &thread->next;
    ++process->thread_count;
  }
  closedir(dir);
  return 0;
}

dumper_thread* find_thread(const dumper_process* process, pid_t tid) {
  for (dumper_thread* t = process->threads; t != nullptr; t = t->next) {
    if (t->tid == tid) return t;
  }
  return nullptr;
}

void attach_threads(dumper_process* process) {
  for (dumper_thread* t = process->threads; t != nullptr; t = t->next) {
    if (ptrace(PTRACE_ATTACH, t->tid, nullptr, nullptr) != 0) {
      t->state = THREAD_ATTACH_FAILED;
      continue;
    }
    pid_t r;
    // PTRACE_ATTACH returns before the thread has stopped, and its registers can't be read until
    // it has. __WALL makes the wait cover threads made by clone too.
    do {
      r = waitpid(t->tid, nullptr, __WALL);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      ptrace(PTRACE_DETACH, t->tid, nullptr, nullptr);
      t->state = THREAD_WAIT_FAILED;
    }
  }
}

void read_names_and_registers(dumper_process* process) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/cmdline", process->pid);
  process->name = NameOr(path, 256);
  for (dumper_thread* t = process->threads; t != nullptr; t = t->next) {
    snprintf(path, sizeof path, "/proc/%d/comm", t->tid);
    t->name = NameOr(path, 64);
    // The crashed thread took a signal, so its state at the crash is in the saved context, not in
    // its live registers.
    if (t->tid == process->crashed_tid) {
      registers_from_ucontext(process->ucontext, t->regs);
    } else if (t->state != THREAD_OK) {
      continue;  // not attached: it keeps its state, and has no registers to read
    } else if (int error = read_thread_registers(t->tid, t->regs); error != 0) {
      DUMPER_LOG(ANDROID_LOG_ERROR, "THREAD: ptrace GETREGS failed, errno=%d", error);
      t->state = THREAD_NO_REGS;
    }
  }
}

void detach_threads(const dumper_process* process) {
  for (const dumper_thread* t = process->threads; t != nullptr; t = t->next) {
    ptrace(PTRACE_DETACH, t->tid, nullptr, nullptr);
  }
}

void release_threads(dumper_process* process) {
  auto release = [](char* name) {
    if (name != dumper_unknown_name) free(name);
  };
  release(process->name);
  process->name = nullptr;
  while (dumper_thread* t = process->threads) {
    process->threads = t->next;
    release(t->name);
    free(t);
  }
  process->thread_count = 0;
}
