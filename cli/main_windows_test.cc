// kestrava-cli.exe as a Windows user starts it: a UTF-16 command line naming a Japanese folder, its
// output through a pipe, as a script or another program reads it.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/test_support.h"

namespace kestrava::cli {
namespace {

namespace fs = std::filesystem;

// "写真" in UTF-16 and the count line in UTF-8.
const std::wstring kPhotosFolder = L"\u5199\u771f";
const std::string kCountLine =
    "1 \xe4\xbb\xb6 \xe5\x87\xa6\xe7\x90\x86\xe3\x81\x97\xe3\x81\xbe\xe3\x81\x97\xe3\x81\x9f";

// The program beside this test.
fs::path programBesideThisTest() {
  // MAX_PATH wide characters are the room given; GetModuleFileNameW returns how many it copied,
  // and resize trims the null characters left after them.
  std::wstring path(MAX_PATH, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  return fs::path(path).parent_path() / L"kestrava-cli.exe";
}

// What a finished child leaves: its exit code and everything it wrote to the one shared pipe.
struct Finished {
  DWORD exitCode = 0;
  std::string output;  // stdout and stderr, as the bytes written
};

Finished run(const std::wstring& commandLine) {
  // Handles are made inheritable so the child gets the write end; the read end is then made
  // non-inheritable, since only the write end is meant for the child.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  // Standard output and standard error share one pipe, so the output holds both in a single
  // stream.
  startup.hStdError = writeEnd;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  // CreateProcessW may modify the command line it is given, so it gets a writable copy.
  std::wstring line = commandLine;
  Finished finished;
  const bool started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  // The parent's write end is closed before reading; otherwise the pipe would never report its end
  // when the child exits, and the loop would wait forever.
  CloseHandle(writeEnd);
  EXPECT_TRUE(started) << GetLastError();
  char chunk[4096];
  DWORD got = 0;
  // Reads until every writer has closed or a read returns nothing; the child is waited on only
  // afterwards, so a child filling the pipe can't block against a waiting parent.
  while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    finished.output.append(chunk, got);
  }
  CloseHandle(readEnd);
  // Without a started process there is no handle to wait on, and exitCode stays 0.
  if (started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &finished.exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  return finished;
}

TEST(WindowsCommandLineTest, AJapaneseFolderGivenInUtf16IsConvertedAndReportedInUtf8) {
  // The folder is named after this test's process id, so runs side by side don't share it.
  const fs::path root =
      fs::temp_directory_path() / (L"kestrava-cli-" + std::to_wstring(GetCurrentProcessId()));
  const fs::path folder = root / kPhotosFolder;
  fs::create_directories(folder);
  // A JPEG with the EXIF date 2005:08:27 16:42:08 is expected to come out as 050827_164208.JPG,
  // year, month and day then hour, minute and second.
  std::ofstream(folder / L"IMG_0001.JPG", std::ios::binary)
      << engine::testing::exifJpeg("2005:08:27 16:42:08");

  const Finished finished =
      run(L"\"" + programBesideThisTest().wstring() + L"\" --dir --no-backup \"" + folder.wstring() + L"\"");

  EXPECT_EQ(finished.exitCode, 0u) << finished.output;
  EXPECT_NE(finished.output.find(kCountLine), std::string::npos) << finished.output;
  EXPECT_TRUE(fs::exists(folder / L"050827_164208.JPG"));
  EXPECT_FALSE(fs::exists(folder / L"IMG_0001.JPG"));
  std::error_code ignored;
  // remove_all with an error_code reports failure there instead of throwing, so a leftover file
  // can't fail the test after its checks.
  fs::remove_all(root, ignored);
}

TEST(WindowsCommandLineTest, AMissingFileIsABadUsageWithItsNameInUtf8) {
  const Finished finished = run(L"\"" + programBesideThisTest().wstring() + L"\" \"" +
                                (fs::temp_directory_path() / L"\u5199\u771f-missing.jpg").wstring() + L"\"");
  // 2 is the exit code a path naming nothing leads to.
  EXPECT_EQ(finished.exitCode, 2u);
  EXPECT_NE(finished.output.find("\xe5\x86\x99\xe7\x9c\x9f-missing.jpg: no such file or directory"),
            std::string::npos)
      << finished.output;
}

}  // namespace
}  // namespace kestrava::cli
