<?php

namespace Vorlaxen;

use Vorlaxen\Database\RowReader;
use Vorlaxen\Database\SharedArea;
use Vorlaxen\Database\Source;

/**
 * A vorlaxen database file, read in plain PHP: the vorlaxen module's
 * Vorlaxen\Database, with the same constants, methods, answers and
 * exceptions. The autoloader loads this file only when no class of this
 * name exists, so with the module loaded the module's class serves instead.
 *
 * The file and its search are a Database\Source, reading a row and decoding
 * it a Database\RowReader, and the System V area of shared memory a
 * Database\SharedArea; this class opens the file in its mode, parses the
 * addresses, follows the path and gives the answers and the errors.
 */
final class Database
{
    public const FILE_IO = 0;
    public const CACHE_MEMORY = 1;
    public const SHARED_MEMORY = 2;

    private const U32 = 0xFFFFFFFF;
    private const ONES = "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF";
    // Room for a path in a message, and for the message (the module's buffers).
    private const PATH_ROOM = 4096;
    private const MESSAGE_ROOM = 4096 + 512;

    // The fields lookupMany() may give alone: the keys of lookup(), as the
    // module lists them.
    private const FIELD_CHOICES = 'must be one of "country_short", "country_long", "region", "city", "isp", "proxy_type", '
        . '"domain", "usage_type", "asn", "as", "last_seen", "threat", or "is_proxy"';

    private const OUTSIDE_BASEDIR = 'the open_basedir setting does not allow the path';
    private const NOT_RESOLVED = 'the path cannot be made absolute (too long, or the working directory is gone)';
    private const EMPTY_PATH = 'cannot open the database: the path is empty';

    private bool $open = false;
    private string $path = '';
    private int $mode = self::FILE_IO;
    // The file's bytes and its search, and the reader of its rows.
    private ?Source $source = null;
    private ?RowReader $rows = null;

    // The mode asked for; $mode is the one in force (a private copy where
    // a shared area was refused).
    private int $askedMode = self::FILE_IO;
    /** @var array<string, int> the file as it was opened, as metadata() gives it */
    private array $opened = [];
    // The shared area in use or refused, and why it was refused.
    private ?string $areaName = null;
    private ?string $refused = null;
    // The address the last search looked for: an int (IPv4) or 16 bytes.
    private int|string $asked = 0;

    // Following the path: what it is, how often (ns, 0: never) and when next.
    private string $followPath = '';
    private int $followEvery = 0;
    private int $followAt = 0;
    // How often close() was called: an iteration ends with the object's file.
    private int $closes = 0;

    public function __construct(string $path, int $mode = Database::FILE_IO, int $follow = 0)
    {
        if (str_contains($path, "\0")) {
            throw new \ValueError('Vorlaxen\Database::__construct(): Argument #1 ($path) must not contain any null bytes');
        }
        if ($this->open) {
            throw new Exception('the database is open already');
        }
        if ($mode < self::FILE_IO || $mode > self::SHARED_MEMORY) {
            throw new \ValueError('Vorlaxen\Database::__construct(): Argument #2 ($mode) must be '
                . 'Vorlaxen\Database::FILE_IO, Vorlaxen\Database::CACHE_MEMORY or Vorlaxen\Database::SHARED_MEMORY');
        }
        if ($follow < 0) {
            throw new \ValueError('Vorlaxen\Database::__construct(): Argument #3 ($follow) must be greater than or equal to 0');
        }
        $this->openPath($path, $mode);
        // The path as given, made absolute now: a later check asks what it
        // names then, links included.
        $this->followPath = self::givenAbsolute($path);
        // Nanoseconds, capped so that the sum below stays an integer.
        $this->followEvery = min($follow, 1 << 32) * 1000000000;
        $this->followAt = $follow === 0 ? 0 : hrtime(true) + $this->followEvery;
    }

    /** The path as given, against the working directory of now when relative; links not resolved. */
    private static function givenAbsolute(string $path): string
    {
        $cwd = $path[0] === '/' ? false : getcwd();
        return $cwd === false ? $path : "$cwd/$path";
    }

    /** Opens the file in the mode, or throws as the constructor does. */
    private function openPath(string $path, int $mode): void
    {
        $resolved = self::absolutePath($path);
        [$file, $why] = self::openFile($path, $resolved);
        if ($file === null) {
            throw new InvalidDatabaseException($why);
        }
        $stat = fstat($file);
        $this->source = $source = new Source($file, (int)$stat['size']);
        $this->rows = null;
        $this->opened = [
            'device' => (int)$stat['dev'],
            'inode' => (int)$stat['ino'],
            'size' => $source->size,
            'modified' => (int)$stat['mtime'],
            'changed' => (int)$stat['ctime'],
        ];
        $this->areaName = null;
        $this->refused = null;
        if (($problem = $source->headerProblem()) !== null) {
            $this->release();
            throw new InvalidDatabaseException(self::message(self::shown($resolved) . " is not a sound database: $problem"));
        }
        $inForce = $mode;
        if ($mode !== self::FILE_IO) {
            $why = $mode === self::CACHE_MEMORY ? $source->loadCacheMemory() : SharedArea::attach($source, $resolved, $this->areaName);
            if ($why !== null && $why[2]) {
                // An area this process cannot use: a private copy serves instead.
                $this->refused = $why[1];
                $inForce = self::CACHE_MEMORY;
                $why = $source->loadCacheMemory();
                $why = $why === null ? null : [$this->areaName, $why[1], false];
            }
            if ($why !== null) {
                $this->release();
                $words = $mode === self::CACHE_MEMORY ? 'cache memory' : 'shared memory';
                $area = $why[0] === null ? '' : " (area {$why[0]})";
                throw new Exception(self::message("cannot use $words$area for " . self::shown($resolved) . ": {$why[1]}"));
            }
            // What lookups read now: the file may have changed since it was opened.
            $source->readHeader();
            if (($problem = $source->headerProblem()) !== null) {
                $this->release();
                throw new InvalidDatabaseException(self::message(self::shown($resolved) . " is not a sound database: $problem"));
            }
        }
        $this->mode = $inForce;
        $this->askedMode = $mode;
        $this->path = $resolved;
        $this->rows = new RowReader($source);
        $this->open = true;
    }

    /** @return array<string, string|int>|null */
    public function lookup(string $ipAddress): ?array
    {
        if (!$this->open) {
            throw new Exception('the database is closed');
        }
        if ($this->followAt !== 0 && hrtime(true) >= $this->followAt) {
            $this->follow();
        }
        $row = $this->findRow($ipAddress);
        return $row < 0 ? null : $this->rows->read($row, true);
    }

    /**
     * lookup() for each address, under the address's key; null where no
     * range holds the address, and (instead of an exception) where the
     * element is no address, not a string, or IPv6 on an IPv4-only file.
     * With $field (one of the keys lookup() gives: "country_short", ...,
     * "is_proxy"; another is a ValueError) that one value alone, read
     * alone; null also where the type does not store the field.
     * @return array<array-key, array<string, string|int>|string|int|null>
     */
    public function lookupMany(array $ipAddresses, ?string $field = null): array
    {
        if ($field !== null && $field !== 'is_proxy' && !isset(RowReader::COLUMNS[$field])) {
            throw new \ValueError('Vorlaxen\Database::lookupMany(): Argument #2 ($field) ' . self::FIELD_CHOICES);
        }
        if (!$this->open) {
            throw new Exception('the database is closed');
        }
        $answers = [];
        foreach ($ipAddresses as $key => $address) {
            if (!is_string($address)) {
                $answers[$key] = null;
                continue;
            }
            try {
                if ($field === null) {
                    $answers[$key] = $this->lookup($address);
                    continue;
                }
                // lookup($address)[$field] ?? null, with only that field read.
                if ($this->followAt !== 0 && hrtime(true) >= $this->followAt) {
                    $this->follow();
                }
                $row = $this->findRow($address);
                $answers[$key] = $row < 0 ? null : $this->rows->field($row, $field);
            } catch (\InvalidArgumentException $e) {
                $answers[$key] = null;
            }
        }
        return $answers;
    }

    public function isProxy(string $ipAddress): int
    {
        if (!$this->open) {
            throw new Exception('the database is closed');
        }
        if ($this->followAt !== 0 && hrtime(true) >= $this->followAt) {
            $this->follow();
        }
        $row = $this->findRow($ipAddress);
        return $row < 0 ? -1 : $this->rows->read($row, false)['is_proxy'];
    }

    /** @return array{family: int, first: string, last: string, block: string}|null */
    public function network(string $ipAddress): ?array
    {
        if (!$this->open) {
            throw new Exception('the database is closed');
        }
        if ($this->followAt !== 0 && hrtime(true) >= $this->followAt) {
            $this->follow();
        }
        $row = $this->findRow($ipAddress);
        if ($row < 0) {
            return null;
        }
        $a = $this->asked;
        $s = $this->source;
        if (is_int($a)) {
            $start = $s->u32($row);
            $next = $s->u32($row + $s->columns * 4);
            // The top address is answered by the row below the closing row.
            $last = $next === self::U32 ? $next : ($next - 1) & self::U32;
            return self::network4($a, $start, $last);
        }
        $row = ($row - 12) & self::U32;
        $start = $s->u128($row);
        $next = $s->u128($row + $s->columns * 4 + 12);
        $last = $next === self::ONES ? $next : self::decrement($next);
        return self::network6($a, $start, $last);
    }

    /** Every range of a family, read one at a time as the iteration goes. */
    public function ranges(int $family = 4): RangeIterator
    {
        if ($family !== 4 && $family !== 6) {
            throw new \ValueError('Vorlaxen\Database::ranges(): Argument #1 ($family) must be 4 or 6');
        }
        if (!$this->open) {
            throw new Exception('the database is closed');
        }
        // The iterator reads through this closure, which holds the object,
        // until the object is closed (also when it is constructed again).
        $closes = $this->closes;
        $read = fn(?int $index): ?array => $this->rangeAt($family, $index, $closes);
        return \Closure::bind(static fn() => new RangeIterator($read), null, RangeIterator::class)();
    }

    public function refresh(): bool
    {
        if (!$this->open) {
            throw new Exception('the database is closed');
        }
        return $this->follow();
    }

    /** @return array<string, mixed> */
    public function metadata(): array
    {
        if (!$this->open) {
            throw new Exception('the database is closed');
        }
        $s = $this->source;
        $size = $s->size;
        if ($this->mode === self::FILE_IO) {
            clearstatcache();
            $stat = fstat($s->file);
            $size = $stat === false ? 0 : (int)$stat['size'];
        }
        $problem = $s->headerProblem();
        return [
            'path' => $this->path,
            'type' => $s->type,
            'columns' => $s->columns,
            'date' => sprintf('%04u-%02u-%02u', 2000 + $s->year, $s->month, $s->day),
            'ipv4_rows' => $s->v4Count,
            'ipv6_rows' => $s->v6Count,
            'ipv4_indexed' => $s->v4Index !== 0,
            'ipv6_indexed' => $s->v6Index !== 0,
            'file_size' => $size,
            'mode' => $this->mode,
            'proxy_data' => $this->rows->proxyData(),
            'header_sound' => $problem === null,
            'header_problem' => $problem,
            'area' => $this->mode === self::SHARED_MEMORY || $this->refused !== null ? $this->areaName : null,
            'shared_refused' => $this->refused,
            'opened' => $this->opened,
        ];
    }

    public function close(): void
    {
        if (!$this->open) {
            throw new Exception('the database is closed');
        }
        ++$this->closes;
        $this->release();
    }

    // The module's object cannot be copied: a copy would share its handle.
    public function __clone()
    {
        throw new \Error('Trying to clone an uncloneable object of class Vorlaxen\Database');
    }

    public function __serialize(): array
    {
        throw new \Exception("Serialization of 'Vorlaxen\\Database' is not allowed");
    }

    public function __unserialize(array $data): void
    {
        throw new \Exception("Unserialization of 'Vorlaxen\\Database' is not allowed");
    }

    private function release(): void
    {
        $this->open = false;
        $this->source?->release();
    }

    /**
     * Whether the path now names another file, and if so, the switch to it:
     * the new file opened in the mode asked for, with the constructor's
     * checks; one that fails them leaves the object as it is. True when it switched.
     */
    private function follow(): bool
    {
        if ($this->followEvery !== 0) {
            $this->followAt = hrtime(true) + $this->followEvery;
        }
        clearstatcache(true, $this->followPath);
        $stat = @stat($this->followPath);
        if ($stat === false || ((int)$stat['dev'] === $this->opened['device'] && (int)$stat['ino'] === $this->opened['inode']
            && (int)$stat['size'] === $this->opened['size'] && (int)$stat['mtime'] === $this->opened['modified']
            && (int)$stat['ctime'] === $this->opened['changed'])) {
            return false;
        }
        try {
            $next = new self($this->followPath, $this->askedMode);
        } catch (\Throwable) {
            return false;
        }
        $oldArea = $this->mode === self::SHARED_MEMORY ? $this->source->area : null;
        $oldName = $this->areaName;
        foreach (get_object_vars($next) as $name => $value) {
            if ($name !== 'followPath' && $name !== 'followEvery' && $name !== 'followAt' && $name !== 'closes') {
                $this->$name = $value;
            }
        }
        $next->open = false;
        $next->source = null;
        $next->rows = null;
        // The old file's area goes once the processes that use it let go
        // (System V removes a deleted area at its last detach).
        if ($oldArea !== null && $oldName !== $this->areaName) {
            @shmop_delete($oldArea);
        }
        return true;
    }

    // ---- networks and ranges

    /** @return array{family: int, first: string, last: string, block: string} */
    private static function network4(int $a, int $first, int $last): array
    {
        [$start, $prefix] = self::largestBlock4($a, $first, $last);
        return ['family' => 4, 'first' => long2ip($first), 'last' => long2ip($last),
            'block' => long2ip($start) . "/$prefix"];
    }

    /** @return array{family: int, first: string, last: string, block: string} */
    private static function network6(string $a, string $first, string $last): array
    {
        [$start, $prefix] = self::largestBlock6($a, $first, $last);
        return ['family' => 6, 'first' => inet_ntop($first), 'last' => inet_ntop($last),
            'block' => inet_ntop($start) . "/$prefix"];
    }

    /**
     * The largest block a/p with first <= its start and its end <= last,
     * found by bisection (a longer prefix gives a block inside a shorter
     * one's): its start and p. Where no block fits, the address alone.
     * @return array{0: int, 1: int}
     */
    private static function largestBlock4(int $a, int $first, int $last): array
    {
        $lo = 0;
        $hi = 32;
        while ($lo < $hi) {
            $mid = ($lo + $hi) >> 1;
            $host = self::U32 >> $mid;
            $start = $a & ~$host & self::U32;
            if ($start >= $first && ($start | $host) <= $last) {
                $hi = $mid;
            } else {
                $lo = $mid + 1;
            }
        }
        return [$a & ~(self::U32 >> $lo) & self::U32, $lo];
    }

    /** @return array{0: string, 1: int} addresses as 16 bytes, most significant first */
    private static function largestBlock6(string $a, string $first, string $last): array
    {
        $lo = 0;
        $hi = 128;
        while ($lo < $hi) {
            $mid = ($lo + $hi) >> 1;
            $host = self::hostMask($mid);
            $start = $a & ~$host;
            if (strcmp($start, $first) >= 0 && strcmp($start | $host, $last) <= 0) {
                $hi = $mid;
            } else {
                $lo = $mid + 1;
            }
        }
        return [$a & ~self::hostMask($lo), $lo];
    }

    /** The host bits of a /$prefix IPv6 block, as 16 bytes. */
    private static function hostMask(int $prefix): string
    {
        $full = $prefix >> 3;
        $mask = str_repeat("\0", $full);
        if ($full < 16) {
            $mask .= chr(0xFF >> ($prefix & 7)) . str_repeat("\xFF", 15 - $full);
        }
        return $mask;
    }

    /** A 128-bit value, 16 bytes most significant first, less one (wrapping). */
    private static function decrement(string $v): string
    {
        for ($i = 15; $i >= 0; --$i) {
            if ($v[$i] !== "\0") {
                $v[$i] = chr(ord($v[$i]) - 1);
                return $v;
            }
            $v[$i] = "\xFF";
        }
        return $v;
    }

    /**
     * The range at $index of a family: its first and last address, then the
     * fields as lookup() gives them; null past the last one. A null $index
     * only checks that the database is open.
     * @return array<string, string|int>|null
     */
    private function rangeAt(int $family, ?int $index, int $closes): ?array
    {
        if (!$this->open || $closes !== $this->closes) {
            throw new Exception('the database is closed');
        }
        $s = $this->source;
        if ($index === null || $index >= ($family === 4 ? $s->v4Count : $s->v6Count)) {
            return null;
        }
        if ($family === 4) {
            $width = $s->columns * 4;
            $row = ($s->v4Base + $index * $width) & self::U32;
            $s->readRow($row, $width + 4);
            $first = $s->u32($row);
            $next = $s->u32($row + $width);
            $last = $next === self::U32 || $next === 0 ? self::U32 : $next - 1;
            $range = ['first' => long2ip($first), 'last' => long2ip($last)];
        } else {
            $width = $s->columns * 4 + 12;
            $row = ($s->v6Base + $index * $width) & self::U32;
            $s->readRow($row, $width + 16);
            $first = $s->u128($row);
            $next = $s->u128($row + $width);
            $last = $next === self::ONES || $next === str_repeat("\0", 16) ? self::ONES : self::decrement($next);
            $range = ['first' => inet_ntop($first), 'last' => inet_ntop($last)];
            $row = ($row + 12) & self::U32;
        }
        return $range + $this->rows->read($row, true);
    }

    // ---- opening

    /**
     * The path made absolute as the module makes it: against the working
     * directory, "." parts and repeated slashes dropped, a trailing slash
     * kept; links and ".." left for the system to resolve as it opens the
     * file. Null where the path is too long or the working directory is gone.
     */
    private static function absolutePath(string $path): ?string
    {
        // The engine's room for a path: MAXPATHLEN less the closing zero and one.
        if ($path === '' || strlen($path) >= self::PATH_ROOM - 1) {
            return null;
        }
        $folder = str_ends_with($path, '/') || str_ends_with($path, '/.');
        if ($path[0] !== '/') {
            $cwd = getcwd();
            if ($cwd === false || strlen($cwd) + strlen($path) + 1 >= self::PATH_ROOM - 1) {
                return null;
            }
            $path = "$cwd/$path";
        }
        $parts = array_filter(explode('/', $path), static fn(string $part): bool => $part !== '' && $part !== '.');
        return $parts === [] ? '/' : '/' . implode('/', $parts) . ($folder ? '/' : '');
    }

    /** Whether a part of the path before its end is a file, not a folder (the system's ENOTDIR). */
    private static function belowFile(string $path): bool
    {
        $parts = explode('/', $path);
        $last = count($parts) - 1;
        for ($i = 1, $prefix = ''; $i < $last; ++$i) {
            $prefix .= '/' . $parts[$i];
            if (!@file_exists($prefix)) {
                return false;
            }
            if (!@is_dir($prefix)) {
                return true;
            }
        }
        return false;
    }

    /**
     * The file opened for reading, or null and the message saying why not,
     * in the module's words. Nothing is printed: the engine's warnings are caught here.
     * @return array{0: resource|null, 1: string}
     */
    private static function openFile(string $given, ?string $resolved): array
    {
        $warning = '';
        set_error_handler(static function (int $level, string $message) use (&$warning): bool {
            $warning = $message;
            return true;
        });
        try {
            if ($given === '') {
                return [null, self::EMPTY_PATH];
            }
            if (ini_get('open_basedir') !== '' && ini_get('open_basedir') !== false) {
                // The same test the engine makes on the path as given.
                $warning = '';
                file_exists($given);
                if (str_contains($warning, 'open_basedir restriction')) {
                    return [null, self::message("cannot open " . self::shown($given) . ": " . self::OUTSIDE_BASEDIR)];
                }
            }
            if ($resolved === null) {
                return [null, self::message("cannot open " . self::shown($given) . ": " . self::NOT_RESOLVED)];
            }
            // Only regular files: a FIFO would block and a folder answer nothing.
            $stat = stat($resolved);
            if ($stat !== false) {
                $kind = $stat['mode'] & 0170000;
                $why = match ($kind) {
                    0100000 => null,
                    0040000 => 'is a directory',
                    0010000 => 'is a FIFO, not a regular file',
                    0020000, 0060000 => 'is a device, not a regular file',
                    0140000 => 'is a socket, not a regular file',
                    default => 'is not a regular file',
                };
                if ($why !== null) {
                    return [null, self::message("cannot open " . self::shown($resolved) . ": $why")];
                }
            }
            $warning = '';
            $file = fopen($resolved, 'rb');
            if ($file === false) {
                $at = strrpos($warning, 'Failed to open stream: ');
                $why = $at === false ? 'cannot be opened' : substr($warning, $at + strlen('Failed to open stream: '));
                // The engine says "No such file" where the system says what the module does.
                if ($why === 'No such file or directory' && self::belowFile($resolved)) {
                    $why = 'Not a directory';
                }
                return [null, self::message("cannot open " . self::shown($resolved) . ": $why")];
            }
            // Reads of exactly what is asked for, nothing read ahead.
            stream_set_read_buffer($file, 0);
            return [$file, ''];
        } finally {
            restore_error_handler();
        }
    }

    /**
     * The position of the columns of the row holding the address, -1 for
     * none; throws for a text that is no address and for IPv6 on a file
     * without IPv6 rows.
     */
    private function findRow(string $text): int
    {
        $length = strlen($text);
        $binary = $length === 0 || $length > 63 || str_contains($text, "\0") ? false : inet_pton($text);
        if ($binary === false) {
            self::throwFor($text, 'is not an IP address');
        }
        if (strlen($binary) === 4) {
            return $this->source->find($this->asked = unpack('N', $binary)[1]);
        }
        // IPv6 forms that carry an IPv4 address (Teredo's inverted).
        if (strncmp($binary, "\0\0\0\0\0\0\0\0\0\0\xFF\xFF", 12) === 0) {
            return $this->source->find($this->asked = unpack('N', $binary, 12)[1]);
        }
        if (strncmp($binary, "\x20\x02", 2) === 0) {
            return $this->source->find($this->asked = unpack('N', $binary, 2)[1]);
        }
        if (strncmp($binary, "\x20\x01\0\0", 4) === 0) {
            return $this->source->find($this->asked = ~unpack('N', $binary, 12)[1] & self::U32);
        }
        if ($this->source->v6Count === 0) {
            self::throwFor($text, 'is an IPv6 address and the database holds no IPv6 ranges');
        }
        return $this->source->find($this->asked = $binary);
    }

    private static function throwFor(string $text, string $what): never
    {
        // As the module shows it: escaped, at most 64 characters.
        throw new \InvalidArgumentException('"' . self::shown($text, 64 + 4) . "\" $what");
    }

    /**
     * A text from outside as messages show it: a backslash doubled, control
     * bytes, NUL and DEL as \xNN, every other byte as it is; a text whose
     * escaped form does not fit $room bytes (its closing zero counted, as
     * the module's buffers count it) is cut after a whole escape and ends in "...".
     */
    private static function shown(string $text, int $room = self::PATH_ROOM): string
    {
        $length = strlen($text);
        $plain = strcspn($text, "\\\0\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
            . "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f");
        // C1 controls in UTF-8 and bidirectional embeddings, overrides and
        // isolates are escaped byte by byte, as the module does.
        $hiddenControl = '/(?:\xc2[\x80-\x9f]|\xe2\x80[\xaa-\xae]|\xe2\x81[\xa6-\xa9])/';
        if ($plain === $length && $length < $room && !preg_match($hiddenControl, $text)) {
            return $text;
        }
        $room -= 1;
        $out = '';
        $cutAt = 0;
        $hidden = 0;
        for ($i = 0; $i < $length; ++$i) {
            $c = $text[$i];
            $b = ord($c);
            if ($hidden === 0 && ($b === 0xC2 || $b === 0xE2) && preg_match('/\G' . substr($hiddenControl, 1), $text, $m, 0, $i) === 1) {
                $hidden = strlen($m[0]);
            }
            $escaped = $c === '\\' ? '\\\\' : ($hidden > 0 || $b < 0x20 || $b === 0x7F ? sprintf('\\x%02x', $b) : $c);
            if ($hidden > 0) {
                --$hidden;
            }
            if (strlen($out) + strlen($escaped) > $room) {
                return substr($out, 0, $cutAt) . '...';
            }
            $out .= $escaped;
            if (strlen($out) + 3 <= $room) {
                $cutAt = strlen($out);
            }
        }
        return $out;
    }

    /** A message as long as the module's room for it allows. */
    private static function message(string $text): string
    {
        return strlen($text) < self::MESSAGE_ROOM ? $text : substr($text, 0, self::MESSAGE_ROOM - 1);
    }

}
