// The miner as a child process on Windows: the program's own executable started again in the
// same console, in a job that ends it with the parent. Its reports come through an anonymous pipe,
// and the request to stop through an event, both inherited; their handle values are in
// CAIRNRIG_REPORT and CAIRNRIG_STOP_EVENT.

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace cairn::platform {

namespace {

constexpr const wchar_t* reportVar = L"CAIRNRIG_REPORT";
constexpr const wchar_t* stopEventVar = L"CAIRNRIG_STOP_EVENT";

HANDLE asHandle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);  // NOLINT(performance-no-int-to-ptr): a handle kept as a number
}

std::intptr_t asNumber(HANDLE h) {
  return reinterpret_cast<std::intptr_t>(h);
}

void closeIfOpen(std::intptr_t& h) {
  if (h != -1 && h != 0) CloseHandle(asHandle(h));
  h = -1;
}

std::wstring wide(std::string_view s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

/// The parent's environment block without the variables `set` gives, then those.
std::vector<wchar_t> environmentWith(const std::vector<std::pair<std::wstring, std::wstring>>& set) {
  std::vector<wchar_t> block;
  wchar_t* mine = GetEnvironmentStringsW();
  for (const wchar_t* e = mine; e != nullptr && *e != L'\0'; e += wcslen(e) + 1) {
    const std::wstring_view v(e);
    const std::wstring_view name = v.substr(0, v.find(L'=', 1));
    bool replaced = false;
    for (const auto& [n, value] : set)
      replaced = replaced || _wcsicmp(std::wstring(name).c_str(), n.c_str()) == 0;
    if (!replaced) block.insert(block.end(), v.begin(), v.end() + 1);
  }
  if (mine != nullptr) FreeEnvironmentStringsW(mine);
  for (const auto& [n, value] : set) {
    block.insert(block.end(), n.begin(), n.end());
    block.push_back(L'=');
    block.insert(block.end(), value.begin(), value.end());
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

/// The handle a variable of the parent names, or null.
HANDLE inheritedHandle(const char* name) {
  const auto v = envVar(name);
  if (!v || v->empty()) return nullptr;
  return asHandle(static_cast<std::intptr_t>(std::strtoll(v->c_str(), nullptr, 10)));
}

}  // namespace

ChildProcess::~ChildProcess() {
  closeIfOpen(process_);
  closeIfOpen(reports_);
  closeIfOpen(stopEvent_);
  // The job is closed last: the child it held has ended, or ends now with its parent's wish.
  closeIfOpen(job_);
}

std::expected<ChildProcess, std::string> ChildProcess::start(
    const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<wchar_t> exe(32768);
  const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  if (n == 0 || n >= exe.size()) return std::unexpected(lastErrorText());
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return std::unexpected(lastErrorText());
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  ChildProcess child;
  child.reports_ = asNumber(readEnd);
  HANDLE stop = CreateEventW(&inherit, TRUE, FALSE, nullptr);
  if (stop == nullptr) {
    CloseHandle(writeEnd);
    return std::unexpected(lastErrorText());
  }
  child.stopEvent_ = asNumber(stop);

  std::vector<std::pair<std::wstring, std::wstring>> set;
  for (const auto& [name, value] : env) set.emplace_back(wide(name), wide(value));
  set.emplace_back(reportVar, std::to_wstring(asNumber(writeEnd)));
  set.emplace_back(stopEventVar, std::to_wstring(asNumber(stop)));
  std::vector<wchar_t> block = environmentWith(set);

  std::wstring commandLine = L"\"" + std::wstring(exe.data(), n) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  PROCESS_INFORMATION info{};
  // Suspended until it is in the job, so that nothing it starts escapes the job.
  const BOOL made =
      CreateProcessW(exe.data(), commandLine.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, block.data(), nullptr, &startup, &info);
  CloseHandle(writeEnd);
  if (!made) return std::unexpected(lastErrorText());
  child.process_ = asNumber(info.hProcess);
  child.id_ = static_cast<long>(info.dwProcessId);
  // A job that ends the child when the parent's last handle to it closes, as it does when the
  // parent is killed. Where no job can be had (the parent is already in one that forbids it), the
  // child runs without.
  if (HANDLE job = CreateJobObjectW(nullptr, nullptr); job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) &&
        AssignProcessToJobObject(job, info.hProcess)) {
      child.job_ = asNumber(job);
    } else {
      CloseHandle(job);
    }
  }
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  return child;
}

std::optional<ChildEnd> ChildProcess::waitFor(int limitMs) {
  const DWORD got = WaitForSingleObject(asHandle(process_), static_cast<DWORD>(limitMs));
  if (got == WAIT_TIMEOUT) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(asHandle(process_), &code)) return ChildEnd{false, -1};
  return ChildEnd{false, static_cast<int>(code)};
}

void ChildProcess::askToStop() {
  if (stopEvent_ != -1) SetEvent(asHandle(stopEvent_));
}

void ChildProcess::kill() {
  if (process_ != -1) TerminateProcess(asHandle(process_), 1);
}

std::string ChildProcess::takeReports() {
  std::string got;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(asHandle(reports_), nullptr, 0, nullptr, &available, nullptr) || available == 0)
      return got;
    char buf[64];
    DWORD read = 0;
    if (!ReadFile(asHandle(reports_), buf, available < sizeof buf ? available : sizeof buf, &read, nullptr) ||
        read == 0)
      return got;
    got.append(buf, read);
  }
}

void reportToParent(char byte) {
  static const HANDLE pipe = inheritedHandle("CAIRNRIG_REPORT");
  DWORD written = 0;
  if (pipe != nullptr) (void)WriteFile(pipe, &byte, 1, &written, nullptr);
}

void endWithParent() {
  // The parent's job ends the child with it.
}

/// The event the parent sets to ask its child to stop; null when the program is not a child.
HANDLE parentStopEvent() {
  static const HANDLE event = inheritedHandle("CAIRNRIG_STOP_EVENT");
  return event;
}

}  // namespace cairn::platform
