// A threaded host for the thread-safe PHP engine, as a threaded web server
// runs PHP: many engine threads, each serving many requests in turn, all
// using the vorlaxen module at once.
//
// Every thread keeps its own database across its requests and checks every
// answer against the file it opened; the files differ per thread, so an
// answer taken from another thread's database shows. Threads replace and
// close their databases and remove the shared-memory area while the others
// go on looking up. When the threads have ended, no descriptor and no
// mapping of the shared area may be left.
//
//   vorlaxen_thread_host MODULE [THREADS [REQUESTS]]
//
// MODULE is the vorlaxen.so built for this engine. Prints one line per
// failed request and a summary; exits 0 only when every request passed.
// Leak reports of a debug engine go to standard error, which the caller
// checks.

extern "C" {
#include "sapi/embed/php_embed.h"
}

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "writer.h"

#ifndef ZTS
#error "the thread host needs a thread-safe (ZTS) engine"
#endif

namespace {

namespace w = vorlaxen::writer;

constexpr const char* shared_memory_name = "/Vorlaxen_Shm";
constexpr const char* no_db_warning = "open db file with vorlaxen_open() before using this function";

// The eleven fields the PHP functions expose, in vorlaxen_get_all's order.
struct exposed_field {
  const char* name;  // vorlaxen_get_<name> and the array key
  w::field field;
};
constexpr std::array<exposed_field, 11> exposed = {{
    {"country_short", w::COUNTRY_SHORT},
    {"country_long", w::COUNTRY_LONG},
    {"region", w::REGION},
    {"city", w::CITY},
    {"isp", w::ISP},
    {"domain", w::DOMAIN},
    {"usage_type", w::USAGE_TYPE},
    {"asn", w::ASN},
    {"as", w::AS},
    {"last_seen", w::LAST_SEEN},
    {"threat", w::THREAT},
}};

constexpr int database_type = 10;

// Every database has the same ranges; only the texts differ, so the same
// address gets a different answer from each file.
struct probe {
  const char* address;
  int row;  // index into fixture::rows
};
constexpr std::array<probe, 5> probes = {{
    {"10.0.0.7", 1},
    {"10.0.1.200", 2},
    {"10.0.2.1", 0},
    {"2001:db8::5", 3},
    {"2001:db8:0:0:ffff::1", 3},
}};

struct fixture {
  std::string path;
  std::array<w::field_texts, 4> rows;  // 0: the "-" gaps, 1, 2: IPv4, 3: IPv6

  std::string expected(int row, w::field f) const {
    return w::type_stores(database_type, f) ? rows[row][f] : "NOT SUPPORTED";
  }
};

bool write_fixture(fixture& db, const std::string& path, int number, std::string& error) {
  db.path = path;
  db.rows[0].fill("-");
  for (int row = 1; row < 4; ++row) {
    std::string tag = "db" + std::to_string(number) + "-r" + std::to_string(row);
    for (int f = 0; f < w::FIELD_COUNT; ++f) {
      db.rows[row][f] = tag + "-" + w::field_names[f];
    }
    // Two letters, distinct for every database and row.
    int code = number * 3 + row;
    db.rows[row][w::COUNTRY_SHORT] = std::string{char('A' + code / 26 % 26), char('A' + code % 26)};
  }
  w::options opts;
  opts.database_type = database_type;
  w::database_writer writer(opts);
  w::ipv6_address v6{};
  v6[0] = 0x20;
  v6[1] = 0x01;
  v6[2] = 0x0d;
  v6[3] = 0xb8;
  w::ipv6_address v6_end = v6;
  v6_end[5] = 1;
  return writer.add_ipv4(0x00000000, db.rows[0], error) && writer.add_ipv4(0x0A000000, db.rows[1], error) &&
         writer.add_ipv4(0x0A000100, db.rows[2], error) && writer.add_ipv4(0x0A000200, db.rows[0], error) &&
         writer.add_ipv6(w::ipv6_address{}, db.rows[0], error) && writer.add_ipv6(v6, db.rows[3], error) &&
         writer.add_ipv6(v6_end, db.rows[0], error) && writer.write(path, error);
}

std::string php_string(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// One step of a thread's plan, taken at the start of a request.
struct step {
  bool open;              // false: vorlaxen_close
  const fixture* db;      // what open opens
  int mode;               // vorlaxen_open_mem argument, or -1 for none
  bool delete_shm_first;  // remove the shared area before opening
};

// Request output goes to a buffer of the thread that serves the request.
thread_local std::string* request_output = nullptr;

size_t write_output(const char* text, size_t length) {
  if (request_output != nullptr) {
    request_output->append(text, length);
  } else {
    fwrite(text, 1, length, stdout);
  }
  return length;
}

std::mutex logged_mutex;
std::vector<std::string> logged;

void log_message(const char* message, int) {
  std::lock_guard<std::mutex> lock(logged_mutex);
  logged.emplace_back(message);
}

struct thread_result {
  int passed = 0;
  std::vector<std::string> failures;
};

class thread_plan {
 public:
  thread_plan(int number, int requests, std::vector<step> steps, int period)
      : number_(number), requests_(requests), steps_(std::move(steps)), period_(period) {}

  // The script of request r. Lookups are checked inside the script, which
  // prints "ok" or what went wrong.
  std::string script(int r) {
    std::string s =
        "$bad = []; $warnings = [];\n"
        "set_error_handler(function ($no, $text) use (&$warnings) { $warnings[] = \"$no $text\"; return true; });\n"
        "$expect = function ($what, $got, $want) use (&$bad) {\n"
        "  if ($got !== $want) $bad[] = $what . ': got ' . var_export($got, true) . ', want ' . var_export($want, "
        "true);\n"
        "};\n";
    if (!steps_.empty() && r % period_ == 0) {
      const step& next = steps_[(r / period_) % steps_.size()];
      current_ = next.open ? next.db : nullptr;
      if (next.open) {
        if (next.delete_shm_first) s += "$expect('delete_shm', vorlaxen_delete_shm(), null);\n";
        s += "$expect('open', vorlaxen_open(" + php_string(next.db->path) + "), true);\n";
        if (next.mode >= 0) {
          std::string m = std::to_string(next.mode);
          s += "$expect('open_mem " + m + "', vorlaxen_open_mem(" + m + "), true);\n";
          // The once-only gate is this thread's: no other thread reopens it.
          s += "$expect('second open_mem', vorlaxen_open_mem(" + m + "), false);\n";
        }
      } else {
        s += "$expect('close', vorlaxen_close(), null);\n";
      }
    }
    if (current_ == nullptr) {
      s += "$expect('open_mem without db', vorlaxen_open_mem(1), false);\n";
    }
    for (int k = 0; k < 4; ++k) {
      const exposed_field& f = exposed[(r * 4 + k + number_) % exposed.size()];
      const probe& p = probes[(r + k) % probes.size()];
      std::string call = std::string("vorlaxen_get_") + f.name;
      std::string what = php_string(call + " " + p.address);
      s += "$expect(" + what + ", " + call + "('" + p.address + "'), ";
      s += current_ ? php_string(current_->expected(p.row, f.field)) : std::string("false");
      s += ");\n";
      if (!current_) {
        s += "$expect(" + what + " . ' warning', array_pop($warnings), " +
             php_string("2 " + call + "(): " + no_db_warning) + ");\n";
      }
    }
    const probe& all = probes[r % probes.size()];
    std::string what = php_string(std::string("vorlaxen_get_all ") + all.address);
    s += "$expect(" + what + ", vorlaxen_get_all('" + all.address + "'), ";
    if (current_) {
      s += "[";
      for (const exposed_field& f : exposed) {
        s += php_string(f.name) + " => " + php_string(current_->expected(all.row, f.field)) + ", ";
      }
      s += "]);\n";
      s += "$expect('not an address', vorlaxen_get_isp('10.0.0.300'), 'INVALID IP ADDRESS');\n";
    } else {
      s += "false);\n";
      s += "$expect(" + what + " . ' warning', array_pop($warnings), " +
           php_string(std::string("2 vorlaxen_get_all(): ") + no_db_warning) + ");\n";
    }
    s += "$expect('other warnings', $warnings, []);\n"
         "echo $bad ? implode(\"\\n\", $bad) . \"\\n\" : \"ok\\n\";\n";
    return s;
  }

  int number() const { return number_; }
  int requests() const { return requests_; }

 private:
  int number_;
  int requests_;
  std::vector<step> steps_;  // empty: the thread never opens a database
  int period_;               // requests per step
  const fixture* current_ = nullptr;
};

// Holds the threads until all of them are engine threads, so that their
// requests overlap.
class start_gate {
 public:
  explicit start_gate(int count) : waiting_(count) {}
  void arrive_and_wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) {
      cv_.notify_all();
    } else {
      cv_.wait(lock, [this] { return waiting_ == 0; });
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int waiting_;
};

void serve(thread_plan& plan, const std::string& script_dir, start_gate& gate, thread_result& result) {
  // A new engine thread: its own copy of every module's globals (GINIT).
  ts_resource(0);
  SG(options) |= SAPI_OPTION_NO_CHDIR;
  gate.arrive_and_wait();
  std::string output;
  request_output = &output;
  for (int r = 0; r < plan.requests(); ++r) {
    std::string code = "<?php\n" + plan.script(r);
    output.clear();
    if (php_request_startup() == FAILURE) {
      result.failures.push_back("thread " + std::to_string(plan.number()) + " request " + std::to_string(r) +
                                ": request start-up failed");
      break;
    }
    SG(headers_sent) = 1;
    SG(request_info).no_headers = 1;
    // Each request runs a script file of its own, as a server serves one.
    std::string script_path = script_dir + "/thread" + std::to_string(plan.number()) + ".php";
    {
      std::ofstream script(script_path, std::ios::trunc);
      script << code;
    }
    zend_file_handle file_handle;
    zend_stream_init_filename(&file_handle, script_path.c_str());
    file_handle.primary_script = 1;
    zend_first_try { php_execute_script(&file_handle); }
    zend_end_try();
    zend_destroy_file_handle(&file_handle);
    php_request_shutdown(nullptr);
    unlink(script_path.c_str());
    if (output == "ok\n") {
      ++result.passed;
    } else {
      result.failures.push_back("thread " + std::to_string(plan.number()) + " request " + std::to_string(r) + ":\n" +
                                output);
    }
  }
  request_output = nullptr;
  // Runs every module's GSHUTDOWN: a database still open is closed here.
  ts_free_thread();
}

int count_descriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

int count_shared_mappings() {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.find("Vorlaxen_Shm") != std::string::npos) ++count;
  }
  return count;
}

// The engine's ini entries: the SAPI module only points at them (a const
// pointer from PHP 8.3 on), the host owns them.
std::string engine_ini_entries;

bool start_engine(const std::string& module) {
  php_tsrm_startup();
  zend_signal_startup();
  php_embed_module.ub_write = write_output;
  php_embed_module.log_message = log_message;
  sapi_startup(&php_embed_module);
  // sapi_startup clears these. max_execution_time stays 0: the thread-safe
  // engine's timer is process-wide.
  engine_ini_entries =
      "html_errors=0\nimplicit_flush=1\noutput_buffering=0\nmax_execution_time=0\n"
      "display_errors=1\nlog_errors=0\nerror_reporting=-1\nreport_memleaks=1\n"
      "extension=" +
      module + "\n";
  php_embed_module.ini_entries = engine_ini_entries.data();
  php_embed_module.php_ini_ignore = 1;
  return php_embed_module.startup(&php_embed_module) == SUCCESS;
}

void stop_engine() {
  php_module_shutdown();
  sapi_shutdown();
  tsrm_shutdown();
  php_embed_module.ini_entries = nullptr;
  engine_ini_entries.clear();
}

// Step modes: 0, 1, 2 as vorlaxen_open_mem takes them, -1 for no call.
constexpr int mode_cycle[] = {0, 1, 2, -1};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    fprintf(stderr, "usage: %s MODULE [THREADS [REQUESTS]]\n", argv[0]);
    return 2;
  }
  std::string module = argv[1];
  int threads = argc > 2 ? atoi(argv[2]) : 12;
  int requests = argc > 3 ? atoi(argv[3]) : 200;
  if (threads < 2 || requests < 1) {
    fprintf(stderr, "need at least 2 threads and 1 request\n");
    return 2;
  }

  std::error_code no_temp;
  std::string dir_template = (std::filesystem::temp_directory_path(no_temp) / "vorlaxen-threads-XXXXXX").string();
  if (mkdtemp(dir_template.data()) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  const std::string dir = dir_template;

  // Two databases per thread, and the one file that every thread choosing
  // shared memory loads: there is one shared area per machine.
  std::vector<fixture> databases(2 * threads + 1);
  for (size_t i = 0; i < databases.size(); ++i) {
    std::string error;
    if (!write_fixture(databases[i], dir + "/db" + std::to_string(i) + ".bin", int(i), error)) {
      fprintf(stderr, "writing a fixture failed: %s\n", error.c_str());
      return 1;
    }
  }
  const fixture& shared = databases.back();

  // An area left by an earlier run may hold another file.
  shm_unlink(shared_memory_name);

  // Thread 0 never opens a database. Every other thread cycles through
  // opening its own first file, replacing it with its second, closing, and
  // opening again, each time in another lookup mode, starting at a different
  // mode per thread; shared memory always loads the shared file.
  std::vector<thread_plan> plans;
  for (int t = 0; t < threads; ++t) {
    std::vector<step> steps;
    if (t > 0) {
      const fixture* own[] = {&databases[2 * t], &databases[2 * t + 1]};
      int first = (t - 1) % 4;
      auto open_step = [&](const fixture* db, int k) {
        int mode = mode_cycle[(first + k) % 4];
        return step{true, mode == 2 ? &shared : db, mode, mode == 2 && t % 2 == 0};
      };
      steps = {open_step(own[0], 0), open_step(own[1], 1), step{false, nullptr, -1, false}, open_step(own[0], 2),
               open_step(own[1], 3)};
    }
    plans.emplace_back(t, requests, std::move(steps), 3 + t % 5);
  }

  if (!start_engine(module)) {
    fprintf(stderr, "engine start-up failed\n");
    return 1;
  }
  bool module_loaded = zend_hash_str_exists(&module_registry, "vorlaxen", strlen("vorlaxen"));
  int descriptors_before = count_descriptors();
  int mappings_before = count_shared_mappings();

  std::vector<thread_result> results(threads);
  {
    start_gate gate(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back(serve, std::ref(plans[t]), std::cref(dir), std::ref(gate), std::ref(results[t]));
    }
    for (std::thread& thread : pool) thread.join();
  }

  int descriptors_after = count_descriptors();
  int mappings_after = count_shared_mappings();
  stop_engine();
  shm_unlink(shared_memory_name);
  for (const fixture& db : databases) unlink(db.path.c_str());
  rmdir(dir.c_str());

  int passed = 0, failed = 0;
  for (const thread_result& result : results) {
    passed += result.passed;
    failed += int(result.failures.size());
    for (size_t i = 0; i < result.failures.size() && i < 5; ++i) {
      printf("FAILED %s\n", result.failures[i].c_str());
    }
  }
  std::vector<std::string> problems;
  if (!module_loaded) problems.push_back("the module did not load");
  if (descriptors_after != descriptors_before) {
    problems.push_back("descriptors: " + std::to_string(descriptors_before) + " before the threads, " +
                       std::to_string(descriptors_after) + " after");
  }
  // The process keeps one mapping of the area while its name refers to it.
  if (mappings_after > mappings_before + 1) {
    problems.push_back("mappings of the shared area left: " + std::to_string(mappings_after));
  }
  for (const std::string& message : logged) problems.push_back("engine log: " + message);
  for (const std::string& problem : problems) printf("FAILED %s\n", problem.c_str());

  printf("%d engine threads, %d requests each; descriptors %d before, %d after; shared mappings %d after\n", threads,
         requests, descriptors_before, descriptors_after, mappings_after);
  printf("requests: %d passed, %d failed\n", passed, failed);
  return failed == 0 && problems.empty() ? 0 : 1;
}
