<?php
// The web-server load test's client: many keep-alive connections to nginx,
// one request in flight on each, every answer checked against what the range
// tables of ranges.php say. Each request looks up two addresses, through the
// functions or the database object, in one of the three modes.
//
//   php client.php csv SEED VERSION                 the CSV of one version
//   php client.php expect SEED VERSION ADDRESS...   expected fields, JSON lines
//   php client.php which SEED ADDRESS REPLY VERSION...
//                                                   prints the version whose answer
//                                                   answer.php's REPLY is (for the
//                                                   functions or the object, as
//                                                   REPLY says), or 0
//   php client.php example PORT SEED VERSION ADDRESS...
//                                                   the example page's answers
//   php client.php load [options]                   the load; exit 1 on any fault
//
// load options: --port P --seed S --requests N --connections C --version V
// (the database in place at the start); --update CMD --update-at K --next V
// run CMD (the update procedure) once K requests have been sent, while the
// load goes on: requests answered before CMD started must answer from V,
// those sent before it ended from V or the next version (a request sent
// before may start after it), those sent after it ended from the next; --recycle-share N sends one request in N to the recycled
// pool; --kill functions|object sends one request in shared memory, through
// the functions or an object, that waits in a worker of the main pool, and
// kills that worker with SIGKILL while the load goes on; --deadline SECONDS
// bounds the run.
require __DIR__ . '/ranges.php';

// answer.php's modes: the functions' and the object's.
const MODE_NAMES = ['file', 'cache', 'shared', 'object-file', 'object-cache', 'object-shared'];

function fail(string $message): never
{
    fwrite(STDERR, "client: $message\n");
    exit(1);
}

function options(array $argv): array
{
    $o = ['port' => 0, 'seed' => 1, 'requests' => 1000, 'connections' => 32, 'version' => 1,
          'update' => '', 'update-at' => 0, 'next' => 0, 'recycle-share' => 0, 'kill' => '',
          'deadline' => 100];
    for ($i = 0; $i < count($argv); ++$i) {
        $name = substr($argv[$i], 2);
        if (!str_starts_with($argv[$i], '--') || !array_key_exists($name, $o)) {
            fail("unknown option {$argv[$i]}");
        }
        if (is_bool($o[$name])) {
            $o[$name] = true;
        } elseif (is_int($o[$name])) {
            $o[$name] = (int)($argv[++$i] ?? fail("$name needs a value"));
        } else {
            $o[$name] = (string)($argv[++$i] ?? fail("$name needs a value"));
        }
    }
    return $o;
}

/** One keep-alive connection with at most one request in flight. */
final class Connection
{
    public $socket = null;
    public string $in = '';
    public string $out = '';
    public ?array $request = null;

    public function __construct(private int $port)
    {
        $this->open();
    }

    public function open(): void
    {
        $socket = @stream_socket_client("tcp://127.0.0.1:{$this->port}", $no, $error, 5);
        if ($socket === false) {
            fail("cannot connect to port {$this->port}: $error");
        }
        stream_set_blocking($socket, false);
        $this->socket = $socket;
        $this->in = '';
    }

    public function send(array $request): void
    {
        $this->request = $request;
        $this->out = "GET {$request['path']} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        $this->flush();
    }

    public function flush(): void
    {
        if ($this->out !== '') {
            $n = @fwrite($this->socket, $this->out);
            if ($n === false) {
                $n = 0;
            }
            $this->out = (string)substr($this->out, $n);
        }
    }

    /**
     * Reads what has arrived; gives [status, body] once the whole response
     * is in, ['closed'] if the server closed the connection first.
     */
    public function receive(): ?array
    {
        $chunk = @fread($this->socket, 65536);
        if ($chunk === false || ($chunk === '' && feof($this->socket))) {
            return ['closed'];
        }
        $this->in .= $chunk;
        $end = strpos($this->in, "\r\n\r\n");
        if ($end === false) {
            return null;
        }
        $head = substr($this->in, 0, $end);
        if (!preg_match('~^HTTP/1\.1 (\d{3})~', $head, $status) ||
            !preg_match('~\r\ncontent-length: *(\d+)~i', $head, $length)) {
            return [(int)($status[1] ?? 0), "unexpected head: $head"];
        }
        if (strlen($this->in) < $end + 4 + (int)$length[1]) {
            return null;
        }
        $body = substr($this->in, $end + 4, (int)$length[1]);
        $this->in = (string)substr($this->in, $end + 4 + (int)$length[1]);
        if (preg_match('~\r\nconnection: *close~i', $head)) {
            fclose($this->socket);
            $this->open();
        }
        return [(int)$status[1], $body];
    }
}

/** A blocking GET, for the status page and the example page. */
function fetch(int $port, string $path): array
{
    $context = stream_context_create(['http' => ['ignore_errors' => true, 'timeout' => 10]]);
    $body = @file_get_contents("http://127.0.0.1:$port$path", false, $context);
    $status = isset($http_response_header[0]) && preg_match('~ (\d{3})~', $http_response_header[0], $m) ? (int)$m[1] : 0;
    return [$status, $body === false ? '' : $body];
}

function load(array $o): int
{
    $port = $o['port'];
    $tables = [$o['version'] => new RangeTables($o['seed'], $o['version'])];
    if ($o['next'] > 0) {
        $tables[$o['next']] = new RangeTables($o['seed'], $o['next']);
    }
    $random = new Random\Randomizer(new Random\Engine\Mt19937($o['seed'] * 7919 + $o['version'] * 31 + $o['next']));
    $connections = [];
    for ($i = 0; $i < $o['connections']; ++$i) {
        $connections[] = new Connection($port);
    }

    $started = microtime(true);
    $sent = 0;
    $done = 0;
    $faults = [];
    $fault = function (array $request, string $what) use (&$faults) {
        $faults[] = "{$request['path']}: $what";
    };
    // Which version a request must answer from: the window is [first, last].
    $update = null;
    $update_started_at = PHP_INT_MAX;  // request number
    $update_ended_at = PHP_INT_MAX;
    $refused_during_update = 0;
    $update_seconds = 0.0;
    $counts = [];
    $pids = [];
    if (!in_array($o['kill'], ['', 'functions', 'object'], true)) {
        fail("--kill takes functions or object");
    }
    $kill = $o['kill'] !== '' ? ['connection' => null, 'pid' => 0, 'status' => null, 'polled' => 0.0, 'sent' => 0] : null;

    // With an update, the load goes on until it has ended and a quarter of
    // the requests more have been sent.
    $more = function () use (&$sent, &$update_ended_at, $o): bool {
        return $sent < $o['requests'] ||
            ($o['update'] !== '' && ($update_ended_at === PHP_INT_MAX || $sent - $update_ended_at < $o['requests'] / 4));
    };
    while ($done < $sent || $more() || ($kill !== null && $kill['status'] === null)) {
        if (microtime(true) - $started > $o['deadline']) {
            fail("not done after {$o['deadline']} s: $done of {$o['requests']} answered");
        }
        if ($o['update'] !== '' && $update === null && $sent >= $o['update-at'] && $update_started_at === PHP_INT_MAX) {
            $update_started_at = $sent;
            $update_seconds = microtime(true);
            $update = proc_open($o['update'], [0 => ['file', '/dev/null', 'r'], 1 => STDERR, 2 => STDERR], $pipes);
            if ($update === false) {
                fail("cannot run {$o['update']}");
            }
        }
        if ($update !== null) {
            $status = proc_get_status($update);
            if (!$status['running']) {
                if ($status['exitcode'] !== 0) {
                    fail("the update exited with {$status['exitcode']}");
                }
                proc_close($update);
                $update = null;
                $update_ended_at = $sent;
                $update_seconds = microtime(true) - $update_seconds;
            }
        }
        if ($kill !== null) {
            if ($kill['connection'] === null && $sent >= $o['requests'] / 8) {
                // One request that waits in a worker, on a connection of its own.
                $kill['connection'] = new Connection($port);
                $mode = $o['kill'] === 'object' ? 'object-shared' : 'shared';
                $kill['connection']->send(['path' => "/answer.php?mode=$mode&ip=192.0.2.1&hold=8000", 'kill' => true]);
            } elseif ($kill['connection'] !== null && $kill['pid'] === 0 && microtime(true) - $kill['polled'] > 0.02) {
                $kill['polled'] = microtime(true);
                [$status, $body] = fetch($port, '/fpm-status?json&full');
                foreach (json_decode($body, true)['processes'] ?? [] as $process) {
                    if (str_contains($process['request uri'], 'hold=') && $process['state'] === 'Running') {
                        $kill['pid'] = (int)$process['pid'];
                        exec('kill -KILL ' . $kill['pid']);
                        $kill['sent'] = $sent;
                        fwrite(STDERR, "killed worker {$kill['pid']} in the middle of a request\n");
                    }
                }
            }
        }

        $read = [];
        $write = [];
        foreach ($connections as $c) {
            if ($c->request === null && $more()) {
                $mode = MODE_NAMES[$random->getInt(0, count(MODE_NAMES) - 1)];
                $address = random_address($random);
                $also = random_address($random);
                $pool = $o['recycle-share'] > 0 && $random->getInt(1, $o['recycle-share']) === 1 ? 'recycle' : 'main';
                $c->send(['path' => ($pool === 'recycle' ? '/recycle' : '') . "/answer.php?mode=$mode&ip=" .
                                    rawurlencode($address) . '&also=' . rawurlencode($also),
                          'api' => str_starts_with($mode, 'object-') ? 'object' : 'functions', 'mode' => $mode,
                          'address' => $address, 'also' => $also, 'pool' => $pool, 'number' => $sent]);
                ++$sent;
            }
            if ($c->request !== null) {
                $read[] = $c->socket;
                if ($c->out !== '') {
                    $write[] = $c->socket;
                }
            }
        }
        if ($kill !== null && $kill['connection'] !== null && $kill['status'] === null) {
            $read[] = $kill['connection']->socket;
        }
        if ($read === []) {
            break;
        }
        $except = null;
        if (stream_select($read, $write, $except, 0, 20000) === false) {
            fail('select failed');
        }
        foreach ($write as $socket) {
            foreach ($connections as $c) {
                if ($c->socket === $socket) {
                    $c->flush();
                }
            }
        }
        foreach ($read as $socket) {
            if ($kill !== null && $kill['connection'] !== null && $kill['connection']->socket === $socket) {
                $answer = $kill['connection']->receive();
                if ($answer !== null) {
                    $kill['status'] = $answer[0];
                }
                continue;
            }
            foreach ($connections as $c) {
                if ($c->socket !== $socket || $c->request === null) {
                    continue;
                }
                $answer = $c->receive();
                if ($answer === null) {
                    continue;
                }
                $request = $c->request;
                $c->request = null;
                ++$done;
                if ($answer[0] === 'closed') {
                    $fault($request, 'the server closed the connection');
                    $c->open();
                    continue;
                }
                [$status, $body] = $answer;
                if ($status !== 200) {
                    $fault($request, "HTTP $status: " . substr($body, 0, 200));
                    continue;
                }
                $reply = json_decode($body, true);
                if (!is_array($reply) || !isset($reply['fields']) || !array_key_exists('also', $reply) ||
                    ($reply['api'] ?? '') !== $request['api']) {
                    $fault($request, 'not the JSON answer: ' . substr($body, 0, 200));
                    continue;
                }
                $n = $request['number'];
                if ($reply['loaded'] !== true) {
                    // Between the rename and the area's removal the functions'
                    // one area holds the old file: a worker that opened the
                    // new one is refused it and reads its file (the answer is
                    // checked below).
                    if ($request['mode'] === 'shared' && $n >= $update_started_at && $n < $update_ended_at) {
                        ++$refused_during_update;
                    } else {
                        $fault($request, "mode {$request['mode']} was not loaded");
                    }
                }
                $pids[$request['pool']][$reply['pid']] = true;
                // Answered before the update started: the old file. Sent
                // before it ended (a request sent before it may wait in a
                // queue and start after it): the old file or the new one.
                // Sent after it ended: the new file.
                $allowed = $update_started_at === PHP_INT_MAX ? [$o['version']]
                    : ($n < $update_ended_at ? [$o['version'], $o['next']] : [$o['next']]);
                $window = $n < $update_started_at ? 'before' : ($n < $update_ended_at ? 'during' : 'after');
                // Both lookups of the request from one version.
                $from = null;
                foreach ($allowed as $version) {
                    if ($reply['fields'] === $tables[$version]->answer($request['api'], $request['address']) &&
                        $reply['also'] === $tables[$version]->answer($request['api'], $request['also'])) {
                        $from = $version;
                    }
                }
                if ($from === null) {
                    $fault($request, 'wrong answer ' . json_encode([$reply['fields'], $reply['also']]) .
                        ' (allowed: version ' . implode(' or ', $allowed) . ', ' .
                        json_encode([$tables[$allowed[0]]->answer($request['api'], $request['address']),
                                     $tables[$allowed[0]]->answer($request['api'], $request['also'])]) . ')');
                    continue;
                }
                $key = "$window {$request['mode']} v$from";
                $counts[$key] = ($counts[$key] ?? 0) + 1;
            }
        }
    }
    $seconds = microtime(true) - $started;

    // One line per window and interface: the right answers by mode and version.
    ksort($counts);
    $lines = [];
    foreach ($counts as $key => $count) {
        [$window, $mode, $from] = explode(' ', $key);
        $object = str_starts_with($mode, 'object-');
        $lines[$window . ($object ? ', object' : ', functions')][] =
            ($object ? substr($mode, strlen('object-')) : $mode) . " $from $count";
    }
    foreach (['before, functions', 'before, object', 'during, functions', 'during, object',
              'after, functions', 'after, object'] as $line) {
        if (isset($lines[$line])) {
            echo "  right answers $line: " . implode(', ', $lines[$line]) . "\n";
        }
    }
    foreach ($pids as $pool => $seen) {
        echo "  pool $pool: answered by " . count($seen) . " worker processes\n";
    }
    if ($o['update'] !== '') {
        if ($update !== null || $update_ended_at === PHP_INT_MAX) {
            $faults[] = 'the update did not end while the load ran';
        } else {
            printf("  update: started after %d requests, took %.3f s, ended after %d requests; %d functions' "
                . "requests in shared memory refused the area of the old file meanwhile\n",
                $update_started_at, $update_seconds, $update_ended_at, $refused_during_update);
        }
    }
    if ($o['recycle-share'] > 0 && count($pids['recycle'] ?? []) <= 4) {
        $faults[] = 'the recycled pool\'s workers were not replaced';
    }
    if ($kill !== null) {
        echo "  killed after $kill[sent] of {$o['requests']} requests; its request: HTTP {$kill['status']}\n";
        if ($kill['sent'] > $o['requests'] * 3 / 4) {
            $faults[] = 'the worker was killed too late: too little load after it';
        }
        if ($kill['pid'] === 0 || $kill['status'] !== 502) {
            $faults[] = "the request in the killed worker should give HTTP 502 (got {$kill['status']})";
        }
    }
    printf("  %d requests on %d connections in %.2f s (%.0f requests per second), %d faults\n",
        $done, $o['connections'], $seconds, $done / $seconds, count($faults));
    foreach (array_slice($faults, 0, 20) as $f) {
        echo "  FAULT $f\n";
    }
    return $faults === [] ? 0 : 1;
}

$command = $argv[1] ?? '';
if ($command === 'csv') {
    echo (new RangeTables((int)$argv[2], (int)$argv[3]))->csv();
} elseif ($command === 'expect') {
    $tables = new RangeTables((int)$argv[2], (int)$argv[3]);
    foreach (array_slice($argv, 4) as $address) {
        echo json_encode($tables->expected($address)), "\n";
    }
} elseif ($command === 'which') {
    $reply = json_decode($argv[4], true);
    $from = 0;
    foreach (array_slice($argv, 5) as $version) {
        $tables = new RangeTables((int)$argv[2], (int)$version);
        if (($reply['fields'] ?? null) === $tables->answer($reply['api'] ?? '', $argv[3])) {
            $from = (int)$version;
        }
    }
    echo $from, "\n";
} elseif ($command === 'example') {
    // examples/lookup.php prints one line per address and mode: the address,
    // the proxy status and type, then the fields joined by " | ".
    $tables = new RangeTables((int)$argv[3], (int)$argv[4]);
    $addresses = array_slice($argv, 5);
    $query = implode('&', array_map(fn($a) => 'ip[]=' . rawurlencode($a), $addresses));
    [$status, $body] = fetch((int)$argv[2], "/lookup.php?$query");
    $faults = $status === 200 ? [] : ["HTTP $status"];
    foreach ($addresses as $address) {
        $record = $tables->record($address);
        $line = str_pad($address, 20) . str_pad((string)$record['is_proxy'], 10)
            . str_pad($record['proxy_type'] ?? 'NOT SUPPORTED', 11) . ' '
            . implode(' | ', $tables->expected($address));
        if (substr_count($body, "\n$line\n") !== 3) {
            $faults[] = "not three times: $line";
        }
    }
    if (!str_contains($body, "All three lookup modes gave the same answers.\n")) {
        $faults[] = 'the modes did not agree';
    }
    echo $faults === [] ? "  the example page answered " . count($addresses) . " addresses right in each mode\n"
                        : $body . implode("\n", $faults) . "\n";
    exit($faults === [] ? 0 : 1);
} elseif ($command === 'load') {
    exit(load(options(array_slice($argv, 2))));
} else {
    fwrite(STDERR, "usage: php client.php csv|expect|which|example|load ...\n");
    exit(2);
}
