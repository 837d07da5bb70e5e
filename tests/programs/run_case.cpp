// Runs one end-to-end case: copies the case folder into a scratch folder,
// runs ovc there with the case's arguments and compares what it wrote with
// the expected files beside the case. With --update the expected files are
// rewritten from the run instead. With --lib=<folder>, every "{lib}" in the
// case's arguments stands for that folder's absolute path, so that a case
// can search the project's library modules without a copy of its own. The
// case format is described in docs/design.md.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The default status of -1 also stands when the pipes could not be made. After a timeout out and
// err keep the bytes read so far, so main can print them.
struct Run {
  std::string out;
  std::string err;
  int status = -1;  // -1: killed, or did not end in time
};

// A file that cannot be opened reads as an empty string, so callers that must tell missing from
// empty check for the file first.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Lines of a file: a final line end ends the last line, it does not start an
// empty one.
std::vector<std::string> read_lines(const fs::path& p) {
  std::vector<std::string> lines;
  std::string text = read_file(p);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // "a\n\nb\n" gives "a", "" and "b": start ends at 5, the size of the text. An empty line in an
    // args file is therefore passed on as an empty argument.
    start = end + 1;
  }
  return lines;
}

// Runs program in folder and gathers both outputs until each pipe reaches its end or the time is
// up. The child changes folder before execv, so program must be an absolute path.
Run run(const std::string& program, const std::vector<std::string>& args, const fs::path& folder,
        int seconds) {
  Run r;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    // Input comes from /dev/null, so a child that reads it gets end of file instead of waiting on
    // the terminal.
    int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    // _exit leaves without flushing the stream buffers copied from the parent, which could
    // otherwise be written twice. The parent sees 127 as an ordinary exit status.
    if (chdir(folder.c_str()) != 0) _exit(127);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent must drop its copies of the write ends: while one is open, read never reports end
  // of file and the loop below would run until the deadline.
  close(out[1]);
  close(err[1]);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_count = 2;
  bool killed = false;
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // A remainder under one millisecond rounds to 0 and counts as time up. This also keeps the
    // timeout given to poll positive, since a negative one would wait without limit.
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // A failed poll, such as one interrupted by a signal, is retried with the time left worked out
    // anew. On a timeout poll returns 0 with no events set, and the next pass kills the child.
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe with nothing left to read may report POLLHUP without POLLIN, so testing
      // POLLIN alone would miss the end of file.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      // One read is made per ready pipe and the rest waits for the next poll. Serving both pipes
      // in turn keeps the child from blocking on a full one while the parent waits on the other.
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so the finished pipe can keep its place in the array.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = !killed && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Bytes made readable: control characters and non-ASCII as escapes.
std::string shown(const std::string& s) {
  // The unsigned type matters: a plain char may be negative for bytes from 0x80 up, which would
  // break the range test and the hex digits. A tab becomes \x09.
  std::string o;
  for (unsigned char c : s) {
    if (c == '\n') {
      o += "\\n\n";
    } else if (c == '\\') {
      // Doubling the backslash keeps a written backslash and n apart from the escape for a line
      // end.
      o += "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      o += buf;
    } else {
      o += static_cast<char>(c);
    }
  }
  return o;
}

bool same(const std::string& what, const std::string& expected, const std::string& actual) {
  if (expected == actual) return true;
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  // at is no larger than either size, so substr cannot throw. With a difference at byte 1000 both
  // excerpts start at 800 and run for up to 1200 bytes.
  auto part = [&](const std::string& s) { return shown(s.substr(at > 200 ? at - 200 : 0, 1200)); };
  std::cerr << "--- " << what << " differs at byte " << at << "\n--- expected:\n"
            << part(expected) << "\n--- actual:\n"
            << part(actual) << "\n";
  return false;
}

// Every occurrence of placeholder in text replaced by value.
std::string replace_all(std::string text, const std::string& placeholder, const std::string& value) {
  // The search resumes behind the inserted value, so a value that contains the placeholder is not
  // expanded again. The placeholder must not be empty.
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  bool update = false;
  std::optional<std::string> lib;
  bool usage_ok = argc >= 4;
  for (int i = 4; i < argc && usage_ok; ++i) {
    const std::string option = argv[i];
    // Options may come in either order but once each: a repeated one falls through to the usage
    // error, as does "--lib=" with nothing after its six characters.
    if (option == "--update" && !update)
      update = true;
    else if (option.rfind("--lib=", 0) == 0 && !lib && option.size() > 6)
      lib = fs::absolute(option.substr(6)).lexically_normal().string();
    else
      usage_ok = false;
  }
  if (!usage_ok) {
    std::cerr << "usage: " << argv[0] << " <ovc> <case folder> <scratch folder> [--lib=<folder>] [--update]\n";
    return 2;
  }
  const std::string ovc = fs::absolute(argv[1]).string();
  const fs::path case_dir = fs::absolute(argv[2]);
  const fs::path work = fs::absolute(argv[3]);
  const fs::path expected = case_dir / "expected";
  const std::string name = case_dir.filename().string();

  std::error_code ec;
  // Files left by an earlier run could satisfy the expected files or upset the absent list, so the
  // scratch folder is emptied first.
  fs::remove_all(work, ec);
  fs::create_directories(work);
  for (const fs::directory_entry& e : fs::directory_iterator(case_dir)) {
    std::string entry = e.path().filename().string();
    if (entry == "args" || entry == "expected") continue;
    fs::copy(e.path(), work / entry, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  std::vector<std::string> args;
  if (fs::exists(case_dir / "args")) args = read_lines(case_dir / "args");
  for (std::string& a : args) {
    if (a.find("{lib}") == std::string::npos) continue;
    if (!lib) {
      std::cerr << "the case's arguments name {lib}, but no --lib=<folder> was given\n";
      return 1;
    }
    a = replace_all(a, "{lib}", *lib);
  }

  Run r = run(ovc, args, work, 240);
  if (r.status < 0) {
    std::cerr << "ovc was killed or did not end in time\n" << shown(r.out) << shown(r.err);
    return 1;
  }

  // See the case format: the name says whether the case expects an error.
  bool error_case = name.rfind("error_", 0) == 0;

  if (update) {
    write_file(expected / "status", std::to_string(r.status) + "\n");
    // An empty output is recorded by having no file, which the comparison below reads back as an
    // empty string.
    for (auto [file, text] : {std::pair{"stdout", &r.out}, std::pair{"stderr", &r.err}}) {
      if (text->empty())
        fs::remove(expected / file, ec);
      else
        write_file(expected / file, *text);
    }
    bool ok = true;
    // The files already under expected/files decide what is refreshed, so a new output must first
    // be given a file there, whatever its content.
    if (fs::exists(expected / "files")) {
      for (const fs::directory_entry& e : fs::recursive_directory_iterator(expected / "files")) {
        if (!e.is_regular_file()) continue;
        fs::path rel = fs::relative(e.path(), expected / "files");
        if (!fs::is_regular_file(work / rel)) {
          std::cerr << "ovc left no file " << rel << "\n";
          ok = false;
          continue;
        }
        write_file(e.path(), read_file(work / rel));
      }
    }
    // A case named error_ must end with a nonzero status and others with 0. The expected files are
    // already rewritten when this fails.
    if (error_case != (r.status != 0)) {
      std::cerr << "status " << r.status << (error_case ? ", but the name says error_" : ", so the name must begin with error_") << "\n";
      ok = false;
    }
    std::cout << "updated " << name << "\n";
    return ok ? 0 : 1;
  }

  if (!fs::is_regular_file(expected / "status")) {
    std::cerr << "the case has no expected/status; run scripts/update_program_cases.sh " << name << "\n";
    return 1;
  }
  bool ok = true;
  std::string status_text = read_file(expected / "status");
  int want = std::atoi(status_text.c_str());
  if (want != r.status) {
    std::cerr << "--- exit status: expected " << want << ", actual " << r.status << "\n";
    ok = false;
  }
  // This tests the recorded status against the name, apart from what the run returned.
  if (error_case != (want != 0)) {
    std::cerr << "expected status " << want << (error_case ? ", but the name says error_" : ", so the name must begin with error_") << "\n";
    ok = false;
  }
  // same stands left of && so that it runs, and prints its difference, even after an earlier check
  // failed.
  ok = same("stdout", fs::exists(expected / "stdout") ? read_file(expected / "stdout") : "", r.out) && ok;
  ok = same("stderr", fs::exists(expected / "stderr") ? read_file(expected / "stderr") : "", r.err) && ok;
  if (fs::exists(expected / "files")) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(expected / "files")) {
      if (!e.is_regular_file()) continue;
      fs::path rel = fs::relative(e.path(), expected / "files");
      if (!fs::is_regular_file(work / rel)) {
        std::cerr << "--- ovc left no file " << rel << "\n";
        ok = false;
        continue;
      }
      ok = same(rel.string(), read_file(e.path()), read_file(work / rel)) && ok;
    }
  }
  if (fs::exists(expected / "absent")) {
    for (const std::string& rel : read_lines(expected / "absent")) {
      // An empty name would stand for the scratch folder itself, which exists.
      if (rel.empty()) continue;
      // symlink_status does not follow links, so a dangling link still counts as existing.
      if (fs::exists(fs::symlink_status(work / rel))) {
        std::cerr << "--- " << rel << " should not exist\n";
        ok = false;
      }
    }
  }
  return ok ? 0 : 1;
}
