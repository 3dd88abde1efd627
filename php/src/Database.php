<?php

namespace Vorlaxen;

/**
 * A vorlaxen database file, read in plain PHP: the vorlaxen module's
 * Vorlaxen\Database, with the same constants, methods, answers and
 * exceptions. The autoloader loads this file only when no class of this
 * name exists, so with the module loaded the module's class serves instead.
 *
 * Every read goes through one rule, the file format's: a position names the
 * byte at offset position - 1 (32-bit, wrapping as the format's positions
 * do); a byte past the end of the file, or at an offset beyond 2^31 - 1, is
 * missing; a 32-bit value with a missing byte is 0, a missing byte of a
 * 128-bit range start is 0, and a string not there whole is empty. So a
 * damaged file gives the module's answers too, and no read leaves the file.
 */
final class Database
{
    public const FILE_IO = 0;
    public const CACHE_MEMORY = 1;
    public const SHARED_MEMORY = 2;

    private const HEADER_SIZE = 29;
    private const MAX_OFFSET = 0x7FFFFFFF;
    private const MAX_FILE_SIZE = 0x7FFFFFFF;
    private const INDEX_BYTES = 65536 * 8;
    // Bytes of the rows in question read at once in file I/O and shared memory.
    private const TABLE_WINDOW = 24576;
    // Strings of a row closer together than this are read in one call.
    private const STRING_SPAN = 4096;
    // A string, and the three bytes more of a country's long name.
    private const STRING_READ = 259;
    // Room for what the engine needs besides the copy in cache memory: the
    // string's header and page, and a chunk of its heap.
    private const MEMORY_ROOM = (2 << 20) + 4096;
    // An area is filled in pieces of this size: little of memory_limit.
    private const FILL_CHUNK = 65536;
    private const U32 = 0xFFFFFFFF;
    private const ONES = "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF";
    // Room for a path in a message, and for the message (the module's buffers).
    private const PATH_ROOM = 4096;
    private const MESSAGE_ROOM = 4096 + 512;

    // Column of each stored text field by database type 0 to 10 (0: not
    // stored), in the order lookup() gives them. The country's long name
    // shares the country column and starts three bytes after its offset.
    private const COLUMNS = [
        'country_short' => [0, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3],
        'country_long' => [0, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3],
        'region' => [0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4],
        'city' => [0, 0, 0, 5, 5, 5, 5, 5, 5, 5, 5],
        'isp' => [0, 0, 0, 0, 6, 6, 6, 6, 6, 6, 6],
        'proxy_type' => [0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2],
        'domain' => [0, 0, 0, 0, 0, 7, 7, 7, 7, 7, 7],
        'usage_type' => [0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8],
        'asn' => [0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9],
        'as' => [0, 0, 0, 0, 0, 0, 0, 10, 10, 10, 10],
        'last_seen' => [0, 0, 0, 0, 0, 0, 0, 0, 11, 11, 11],
        'threat' => [0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 12],
    ];

    // The fields lookupMany() may give alone: the keys of lookup(), as the
    // module lists them.
    private const FIELD_CHOICES = 'must be one of "country_short", "country_long", "region", "city", "isp", "proxy_type", '
        . '"domain", "usage_type", "asn", "as", "last_seen", "threat", or "is_proxy"';

    private const OUTSIDE_BASEDIR = 'the open_basedir setting does not allow the path';
    private const FOREIGN_AREA = 'the shared-memory area belongs to another user';
    private const OTHER_FILE_AREA = 'the shared-memory area holds another file';
    private const UNCHECKED_AREA = "the shared-memory area's owner cannot be checked (/proc/sysvipc/shm cannot be read)";
    private const NOT_RESOLVED = 'the path cannot be made absolute (too long, or the working directory is gone)';
    private const EMPTY_PATH = 'cannot open the database: the path is empty';

    // The engine's notice of the last failed read, and what keeps it.
    private static string $readFailure = '';
    private static ?\Closure $noteReadFailure = null;

    private bool $open = false;
    private string $path = '';
    private int $mode = self::FILE_IO;
    /** @var resource|null the file in file I/O mode */
    private $file = null;
    /** @var \Shmop|null the area in shared memory */
    private ?\Shmop $area = null;
    // Where the file's bytes start in the area, after its mark.
    private int $areaStart = 0;
    // The size of what lookups read: the file, its image, the area's copy.
    private int $size = 0;

    // Bytes read at file offsets [$winStart, $winStart + $winAsked), of
    // which the first strlen($win) exist. In cache memory the whole file.
    private string $win = '';
    private int $winStart = 0;
    private int $winAsked = 0;
    private int $winGot = 0;

    private int $type = 0;
    private int $columns = 0;
    private int $year = 0;
    private int $month = 0;
    private int $day = 0;
    private int $v4Count = 0;
    private int $v4Base = 0;
    private int $v6Count = 0;
    private int $v6Base = 0;
    private int $v4Index = 0;
    private int $v6Index = 0;
    /** @var array<string, int> stored field => column, in lookup() order */
    private array $stored = [];
    private int $countryColumn = 0;
    private int $proxyTypeColumn = 0;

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
        $this->file = $file;
        $stat = fstat($file);
        $this->size = (int)$stat['size'];
        $this->opened = [
            'device' => (int)$stat['dev'],
            'inode' => (int)$stat['ino'],
            'size' => $this->size,
            'modified' => (int)$stat['mtime'],
            'changed' => (int)$stat['ctime'],
        ];
        $this->areaName = null;
        $this->refused = null;
        $this->winAsked = 0;
        $this->readHeader();
        if (($problem = $this->headerProblem()) !== null) {
            $this->release();
            throw new InvalidDatabaseException(self::message(self::shown($resolved) . " is not a sound database: $problem"));
        }
        $inForce = $mode;
        if ($mode !== self::FILE_IO) {
            $why = $mode === self::CACHE_MEMORY ? $this->loadCacheMemory() : $this->attachSharedMemory($resolved);
            if ($why !== null && $why[2]) {
                // An area this process cannot use: a private copy serves instead.
                $this->refused = $why[1];
                $inForce = self::CACHE_MEMORY;
                $why = $this->loadCacheMemory();
                $why = $why === null ? null : [$this->areaName, $why[1], false];
            }
            if ($why !== null) {
                $this->release();
                $words = $mode === self::CACHE_MEMORY ? 'cache memory' : 'shared memory';
                $area = $why[0] === null ? '' : " (area {$why[0]})";
                throw new Exception(self::message("cannot use $words$area for " . self::shown($resolved) . ": {$why[1]}"));
            }
            // What lookups read now: the file may have changed since it was opened.
            $this->readHeader();
            if (($problem = $this->headerProblem()) !== null) {
                $this->release();
                throw new InvalidDatabaseException(self::message(self::shown($resolved) . " is not a sound database: $problem"));
            }
        }
        $this->mode = $inForce;
        $this->askedMode = $mode;
        $this->path = $resolved;
        $this->stored = [];
        foreach (self::COLUMNS as $key => $byType) {
            if ($byType[$this->type] !== 0) {
                $this->stored[$key] = $byType[$this->type];
            }
        }
        $this->countryColumn = self::COLUMNS['country_short'][$this->type];
        $this->proxyTypeColumn = self::COLUMNS['proxy_type'][$this->type];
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
        return $row < 0 ? null : $this->readRecord($row, true);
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
        if ($field !== null && $field !== 'is_proxy' && !isset(self::COLUMNS[$field])) {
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
                $answers[$key] = $field === null ? $this->lookup($address) : $this->lookupField($address, $field);
            } catch (\InvalidArgumentException $e) {
                $answers[$key] = null;
            }
        }
        return $answers;
    }

    /** lookup($ipAddress)[$field] ?? null, with only that field read. */
    private function lookupField(string $ipAddress, string $field): string|int|null
    {
        if ($this->followAt !== 0 && hrtime(true) >= $this->followAt) {
            $this->follow();
        }
        $row = $this->findRow($ipAddress);
        if ($row < 0) {
            return null;
        }
        if ($field === 'is_proxy') {
            return $this->readRecord($row, false)['is_proxy'];
        }
        $column = $this->stored[$field] ?? 0;
        if ($column === 0) {
            return null;
        }
        $offset = $this->u32($row + 4 * ($column - 1));
        if ($field === 'country_long') {
            $offset = ($offset + 3) & self::U32;
        }
        $text = $this->texts([$field => $offset])[$field];
        // A stored string ends at a zero byte within it.
        $nul = strpos($text, "\0");
        return $nul === false ? $text : substr($text, 0, $nul);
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
        return $row < 0 ? -1 : $this->readRecord($row, false)['is_proxy'];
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
        if (is_int($a)) {
            $start = $this->u32($row);
            $next = $this->u32($row + $this->columns * 4);
            // The top address is answered by the row below the closing row.
            $last = $next === self::U32 ? $next : ($next - 1) & self::U32;
            return self::network4($a, $start, $last);
        }
        $row = ($row - 12) & self::U32;
        $start = $this->u128($row);
        $next = $this->u128($row + $this->columns * 4 + 12);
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
        $size = $this->size;
        if ($this->mode === self::FILE_IO) {
            clearstatcache();
            $stat = fstat($this->file);
            $size = $stat === false ? 0 : (int)$stat['size'];
        }
        $problem = $this->headerProblem();
        return [
            'path' => $this->path,
            'type' => $this->type,
            'columns' => $this->columns,
            'date' => sprintf('%04u-%02u-%02u', 2000 + $this->year, $this->month, $this->day),
            'ipv4_rows' => $this->v4Count,
            'ipv6_rows' => $this->v6Count,
            'ipv4_indexed' => $this->v4Index !== 0,
            'ipv6_indexed' => $this->v6Index !== 0,
            'file_size' => $size,
            'mode' => $this->mode,
            'proxy_data' => $this->proxyData(),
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
        if ($this->file !== null) {
            fclose($this->file);
        }
        $this->file = null;
        $this->area = null;
        $this->win = '';
        $this->winAsked = 0;
        $this->winGot = 0;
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
        $oldArea = $this->mode === self::SHARED_MEMORY ? $this->area : null;
        $oldName = $this->areaName;
        foreach (get_object_vars($next) as $name => $value) {
            if ($name !== 'followPath' && $name !== 'followEvery' && $name !== 'followAt' && $name !== 'closes') {
                $this->$name = $value;
            }
        }
        $next->open = false;
        $next->file = null;
        $next->area = null;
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
        if ($index === null || $index >= ($family === 4 ? $this->v4Count : $this->v6Count)) {
            return null;
        }
        if ($family === 4) {
            $width = $this->columns * 4;
            $row = ($this->v4Base + $index * $width) & self::U32;
            $this->readRow($row, $width + 4);
            $first = $this->u32($row);
            $next = $this->u32($row + $width);
            $last = $next === self::U32 || $next === 0 ? self::U32 : $next - 1;
            $range = ['first' => long2ip($first), 'last' => long2ip($last)];
        } else {
            $width = $this->columns * 4 + 12;
            $row = ($this->v6Base + $index * $width) & self::U32;
            $this->readRow($row, $width + 16);
            $first = $this->u128($row);
            $next = $this->u128($row + $width);
            $last = $next === self::ONES || $next === str_repeat("\0", 16) ? self::ONES : self::decrement($next);
            $range = ['first' => inet_ntop($first), 'last' => inet_ntop($last)];
            $row = ($row + 12) & self::U32;
        }
        return $range + $this->readRecord($row, true);
    }

    /** Reads, outside cache memory, the $n bytes from a row's position on in one call. */
    private function readRow(int $position, int $n): void
    {
        $off = ($position - 1) & self::U32;
        if (($this->file !== null || $this->area !== null) && $off + $n <= self::MAX_OFFSET + 1) {
            $this->readWindow($off, $n);
        }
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

    private function readHeader(): void
    {
        $h = $this->fetch(0, self::HEADER_SIZE);
        $got = strlen($h);
        $u8 = static fn(int $at): int => $at < $got ? ord($h[$at]) : 0;
        $u32 = static fn(int $at): int => $at + 4 <= $got ? unpack('V', $h, $at)[1] : 0;
        $this->type = $u8(0);
        $this->columns = $u8(1);
        $this->year = $u8(2);
        $this->month = $u8(3);
        $this->day = $u8(4);
        $this->v4Count = $u32(5);
        $this->v4Base = $u32(9);
        $this->v6Count = $u32(13);
        $this->v6Base = $u32(17);
        $this->v4Index = $u32(21);
        $this->v6Index = $u32(25);
    }

    /** Why the header cannot describe the file, or null. */
    private function headerProblem(): ?string
    {
        $size = $this->size;
        if ($size > self::MAX_FILE_SIZE) {
            return 'the file is larger than a database can be';
        }
        if ($size < self::HEADER_SIZE) {
            return 'the file is shorter than a database header';
        }
        if ($this->type > 10) {
            return "the database type is above 10 (type {$this->type}, {$this->columns} columns)";
        }
        $columns = 1;
        foreach (self::COLUMNS as $byType) {
            $columns = max($columns, $byType[$this->type]);
        }
        if ($this->columns !== $columns) {
            return "the column count is not the database type's (type {$this->type}, {$this->columns} columns)";
        }
        $problem = self::placeProblem($this->v4Count, $this->v4Base, $this->v4Index, $columns * 4, $size, 'IPv4');
        if ($problem === null && $this->v6Count !== 0) {
            $problem = self::placeProblem($this->v6Count, $this->v6Base, $this->v6Index, $columns * 4 + 12, $size, 'IPv6');
        }
        return $problem;
    }

    private static function placeProblem(int $rows, int $base, int $index, int $width, int $size, string $family): ?string
    {
        if ($base === 0 || $base - 1 > $size || ($rows + 1) * $width > $size - ($base - 1)) {
            return "the $family table does not fit in the file";
        }
        if ($index !== 0 && ($index - 1 > $size || self::INDEX_BYTES > $size - ($index - 1))) {
            return "the $family index does not fit in the file";
        }
        return null;
    }

    /** Null, or [null, why, false] when the file cannot be copied into memory. */
    private function loadCacheMemory(): ?array
    {
        $size = $this->size;
        if ($size > self::MAX_FILE_SIZE) {
            return [null, 'the file is larger than a database can be', false];
        }
        // The copy is one string: checked against the engine's limit first,
        // since going past it is a fatal error, not an exception.
        $limit = ini_parse_quantity((string)ini_get('memory_limit'));
        $free = $limit - memory_get_usage(true);
        if ($limit > 0 && $size + self::MEMORY_ROOM > $free) {
            return [null, sprintf("the file does not fit in PHP's memory_limit (%d bytes needed, %d bytes free)",
                $size + self::MEMORY_ROOM, max($free, 0)), false];
        }
        $image = $this->fetch(0, $size + 1);
        if (strlen($image) !== $size && ($why = self::readFailure()) !== null) {
            return [null, $why, false];
        }
        $stat = fstat($this->file);
        if (strlen($image) !== $size || $stat === false || (int)$stat['size'] !== $size) {
            return [null, 'the file changed while it was copied into memory', false];
        }
        fclose($this->file);
        $this->file = null;
        $this->win = $image;
        $this->winStart = 0;
        $this->winAsked = $size;
        $this->winGot = $size;
        return null;
    }

    /**
     * Shared memory through PHP's shmop extension: a System V area per file
     * and user (the key from the file's device and inode and the user),
     * owner-only, holding a mark of the file it copies and then the file's
     * bytes. An area whose mark names another state of the file is removed
     * and made again; one that holds anything else (another file's copy
     * under the same key) is left as it is. Null, or [the area's key or null,
     * why, whether the area was refused] when the mode cannot be used; a
     * refused area (one not made and owned by this process's user alone, one
     * others may write to, one holding another file) leaves the choice of a
     * private copy to the caller. $path is the path as given, made absolute.
     */
    private function attachSharedMemory(string $path): ?array
    {
        if (!extension_loaded('shmop')) {
            return [null, "PHP's shmop extension is not loaded", false];
        }
        $stat = fstat($this->file);
        $uid = self::effectiveUid();
        if ($stat === false || $uid === null) {
            return [null, 'no key can be made for the file', false];
        }
        $key = self::areaKey($stat, $uid);
        $name = sprintf('0x%08x', $key & self::U32);
        $this->areaName = $name;
        // shmop shows no area's owner: without the system's list no area
        // found can be trusted, so none is made either.
        if (self::areaList() === null) {
            return [$name, self::UNCHECKED_AREA, true];
        }
        $size = $this->size;
        $prefix = self::areaMark($stat);
        $warning = '';
        set_error_handler(static function (int $level, string $message) use (&$warning): bool {
            $warning = $message;
            return true;
        });
        try {
            for ($attempt = 0; $attempt < 3; ++$attempt) {
                $warning = '';
                $before = self::areaList()[$key & self::U32] ?? null;
                if ($before !== null && ($refused = self::refusedArea($before, $uid)) !== null) {
                    return [$name, $refused, true];
                }
                $area = shmop_open($key, 'a', 0, 0);
                if ($area === false && !str_contains($warning, 'No such file or directory')) {
                    return [$name, str_contains($warning, 'Permission denied') ? self::FOREIGN_AREA : self::systemWhy($warning), true];
                }
                if ($area !== false) {
                    // The area attached is the one checked only if the key
                    // named that same area before and after.
                    $after = self::areaList()[$key & self::U32] ?? null;
                    if ($before === null || $after === null || $after['id'] !== $before['id']) {
                        continue;
                    }
                    if (($refused = self::refusedArea($after, $uid)) !== null) {
                        return [$name, $refused, true];
                    }
                    // Filled by another process meanwhile (its mark first, its
                    // state byte last); its maker keeps it attached meanwhile,
                    // so one that only this process holds was left unfinished.
                    $deadline = microtime(true) + 3.0;
                    $left = false;
                    while (($mark = self::readMark($area)) === null ? shmop_read($area, 0, 1) === "\0"
                           : $mark['state'] === 0 && $mark['prefix'] === $prefix) {
                        if ((self::areaList()[$key & self::U32]['attached'] ?? 0) <= 1) {
                            $left = true;
                            break;
                        }
                        if (microtime(true) > $deadline) {
                            return [$name, 'another process held the shared-memory area for too long', false];
                        }
                        usleep(2000);
                    }
                    if ($mark !== null && $mark['state'] === 1 && $mark['prefix'] === $prefix
                        && shmop_size($area) === $mark['start'] + $size && $mark['filled'] > $stat['ctime']) {
                        $this->useArea($area, $mark['start']);
                        return null;
                    }
                    // What another file's copy uses stays; another state of
                    // this file, or one not to be trusted, is made again.
                    if (!$left && ($mark === null || $mark['device'] !== (int)$stat['dev'] || $mark['inode'] !== (int)$stat['ino'])) {
                        return [$name, self::OTHER_FILE_AREA, true];
                    }
                    $opened = shmop_open($key, 'w', 0, 0);
                    if ($opened !== false && !shmop_delete($opened)) {
                        return [$name, self::FOREIGN_AREA, true];
                    }
                }
                // Made here, exclusively: owned and made by this user.
                $head = self::areaHead($stat, $path, time());
                $start = strlen($head) + 1;
                $area = shmop_open($key, 'n', 0600, $start + $size);
                if ($area === false) {
                    continue;  // made meanwhile by another process, or stale and removed
                }
                shmop_write($area, "$head\0", 0);
                for ($off = 0; $off < $size; $off += self::FILL_CHUNK) {
                    $bytes = $this->fetch($off, min(self::FILL_CHUNK, $size - $off));
                    if ($bytes === '' || shmop_write($area, $bytes, $start + $off) !== strlen($bytes)) {
                        shmop_delete($area);
                        return [$name, ($bytes === '' ? self::readFailure() : null) ?? 'the file changed while it was copied into memory', false];
                    }
                }
                shmop_write($area, "\1", $start - 1);
                $this->useArea($area, $start);
                self::removeReplacedAreas($path, $stat, $key, $uid);
                return null;
            }
            return [$name, $warning === '' ? 'the area cannot be made' : self::systemWhy($warning), false];
        } finally {
            restore_error_handler();
        }
    }

    /**
     * Removes this user's areas that were filled for $path from a file that
     * the path no longer names, now that the file it names has an area:
     * each replaced file would otherwise leave one behind. Processes that
     * still use one keep it; the system frees it when the last lets go.
     * Nothing is removed when the path names another file than $stat's
     * (this process opened it before it was replaced).
     */
    private static function removeReplacedAreas(string $path, array $stat, int $key, int $uid): void
    {
        clearstatcache(true, $path);
        $now = @stat($path);
        if ($now === false || $now['dev'] !== $stat['dev'] || $now['ino'] !== $stat['ino']) {
            return;
        }
        foreach (self::areaList() ?? [] as $other => $listed) {
            $other = $other >= 0x80000000 ? $other - 0x100000000 : $other;
            if ($other === $key || $other === 0 || self::refusedArea($listed, $uid) !== null
                || ($area = @shmop_open($other, 'a', 0, 0)) === false) {
                continue;
            }
            $mark = self::readMark($area);
            if ($mark !== null && $mark['path'] === $path
                && ($mark['device'] !== (int)$stat['dev'] || $mark['inode'] !== (int)$stat['ino'])
                && ($old = @shmop_open($other, 'w', 0, 0)) !== false) {
                shmop_delete($old);
            }
        }
    }

    /**
     * The System V key of a file's area for a user: a hash of the file's
     * whole identity (ftok keeps 16 bits of the inode, so files would share
     * keys), never 0 (IPC_PRIVATE), as the signed 32 bits of key_t.
     */
    private static function areaKey(array $stat, int $uid): int
    {
        $key = unpack('N', hash('sha256', sprintf('vorlaxen-php V %d %d %d', $stat['dev'], $stat['ino'], $uid), true))[1];
        $key = $key === 0 ? 1 : $key;
        return $key >= 0x80000000 ? $key - 0x100000000 : $key;
    }

    /**
     * The start of the mark of an area that copies the file in this state;
     * the second the area was filled, the path it was filled for and the
     * state byte (0 while it is filled, 1 once full) follow. The engine shows
     * times in whole seconds, so a file changed in the second its area was
     * filled may differ from it unseen: such an area is filled again.
     */
    private static function areaMark(array $stat): string
    {
        return sprintf('vorlaxen-php 2 %d %d %d %d %d ', $stat['dev'], $stat['ino'], $stat['size'], $stat['mtime'], $stat['ctime']);
    }

    /** The mark of an area filled in the second $filled for $path, less its state byte. */
    private static function areaHead(array $stat, string $path, int $filled): string
    {
        return self::areaMark($stat) . sprintf('%020d %04d ', $filled, strlen($path)) . $path . "\n";
    }

    /**
     * An area's mark, or null where it holds none: its identifying start,
     * the file's device and inode, the second it was filled, the path, its
     * state byte and where the file's bytes start.
     * @return array{prefix: string, device: int, inode: int, filled: int, path: string, state: int, start: int}|null
     */
    private static function readMark(\Shmop $area): ?array
    {
        $size = shmop_size($area);
        $head = shmop_read($area, 0, min($size, 256));
        if (!preg_match('/^vorlaxen-php 2 (\d+) (\d+) \d+ -?\d+ -?\d+ /', $head, $m)
            || !preg_match('/^(\d{20}) (\d{4}) /', substr($head, strlen($m[0]), 26), $t)) {
            return null;
        }
        $start = strlen($m[0]) + 26 + (int)$t[2] + 2;
        if ($start > $size) {
            return null;
        }
        $tail = shmop_read($area, strlen($m[0]) + 26, (int)$t[2] + 2);
        if ($tail[-2] !== "\n") {
            return null;
        }
        return ['prefix' => $m[0], 'device' => (int)$m[1], 'inode' => (int)$m[2], 'filled' => (int)$t[1],
            'path' => substr($tail, 0, -2), 'state' => ord($tail[-1]), 'start' => $start];
    }

    /** The system's reason in one of shmop's warnings. */
    private static function systemWhy(string $warning): string
    {
        $at = strpos($warning, 'segment "');
        return $at === false ? 'the area cannot be made' : rtrim(substr($warning, $at + 9), '"');
    }

    /**
     * The system's list of System V areas, by key (as an unsigned 32-bit
     * number): id, permission bits, size, attach count, owner and creator;
     * null where it cannot be read.
     * @return array<int, array{id: int, mode: int, size: int, attached: int, uid: int, cuid: int}>|null
     */
    private static function areaList(): ?array
    {
        $list = @file_get_contents('/proc/sysvipc/shm');
        if ($list === false) {
            return null;
        }
        $areas = [];
        foreach (explode("\n", $list) as $line) {
            $f = preg_split('/\s+/', trim($line));
            // key shmid perms size cpid lpid nattch uid gid cuid cgid ...
            if (count($f) > 9 && is_numeric($f[0])) {
                $areas[(int)$f[0] & self::U32] = ['id' => (int)$f[1], 'mode' => (int)octdec($f[2]), 'size' => (int)$f[3],
                    'attached' => (int)$f[6], 'uid' => (int)$f[7], 'cuid' => (int)$f[9]];
            }
        }
        return $areas;
    }

    /**
     * Why an area of the system's list is not to be used, or null: one
     * that another user owns or made (its creator may hand it over, and
     * change it at will after), or one that others may write to.
     */
    private static function refusedArea(array $area, int $uid): ?string
    {
        if ($area['uid'] !== $uid || $area['cuid'] !== $uid) {
            return self::FOREIGN_AREA;
        }
        if (($area['mode'] & 0022) !== 0) {
            return 'others than its owner may write to the shared-memory area';
        }
        return null;
    }

    private static function effectiveUid(): ?int
    {
        if (function_exists('posix_geteuid')) {
            return posix_geteuid();
        }
        $status = @file_get_contents('/proc/self/status');
        return $status !== false && preg_match('/^Uid:\s+\d+\s+(\d+)/m', $status, $m) ? (int)$m[1] : null;
    }

    private function useArea(\Shmop $area, int $start): void
    {
        $this->area = $area;
        $this->areaStart = $start;
        fclose($this->file);
        $this->file = null;
    }

    // ---- reading

    /** The system's reason for the last read's failure, as the engine's notice gives it, or null. */
    private static function readFailure(): ?string
    {
        return preg_match('/failed with errno=\d+ (.+)$/', self::$readFailure, $m) ? $m[1] : null;
    }

    /** Up to $n bytes at file offset $off: fewer at the end of the file. */
    private function fetch(int $off, int $n): string
    {
        if ($off > self::MAX_OFFSET || $n <= 0) {
            return '';
        }
        if ($this->file !== null) {
            if (fseek($this->file, $off) !== 0) {
                return '';
            }
            $bytes = '';
            // A failed read gives fewer bytes, as the end of the file does;
            // the engine's notice of it is kept for the message, not shown.
            self::$readFailure = '';
            set_error_handler(self::$noteReadFailure ??= static function (int $level, string $message): bool {
                self::$readFailure = $message;
                return true;
            });
            while (($left = $n - strlen($bytes)) > 0) {
                $more = fread($this->file, $left);
                if ($more === false || $more === '') {
                    break;
                }
                $bytes .= $more;
            }
            restore_error_handler();
            return $bytes;
        }
        if ($off >= $this->size) {
            return '';
        }
        $n = min($n, $this->size - $off);
        if ($this->area !== null) {
            return shmop_read($this->area, $this->areaStart + $off, $n);
        }
        return substr($this->win, $off, $n);
    }

    /**
     * Whether some row's proxy type is other than "-": without, the proxy
     * status follows the country alone. Reads the proxy-type column in
     * blocks until a row names a type, each string once.
     */
    private function proxyData(): bool
    {
        if ($this->proxyTypeColumn === 0) {
            return false;
        }
        $families = [[$this->v4Base, $this->v4Count, $this->columns * 4, 0],
                     [$this->v6Base, $this->v6Count, $this->columns * 4 + 12, 12]];
        foreach ($families as [$base, $count, $width, $shift]) {
            if ($count === 0 || $base === 0 || $width === 0) {
                continue;
            }
            $at = $shift + ($this->proxyTypeColumn - 1) * 4;
            $dashes = [];
            for ($first = 0; $first < $count; $first += 4096) {
                $rows = min(4096, $count - $first);
                $block = $this->fetch($base - 1 + $first * $width, $rows * $width);
                $got = strlen($block);
                for ($r = 0; $r < $rows; ++$r) {
                    $o = $r * $width + $at;
                    $offset = $o + 4 <= $got ? unpack('V', $block, $o)[1] : 0;
                    if (isset($dashes[$offset])) {
                        continue;
                    }
                    $length = $this->fetch($offset, 1);
                    if ($length !== '' && $length !== "\0") {
                        $text = $this->fetch($offset + 1, ord($length));
                        if (strlen($text) === ord($length) && $text !== '-') {
                            return true;
                        }
                    }
                    if (count($dashes) < 64) {
                        $dashes[$offset] = true;
                    }
                }
            }
        }
        return false;
    }

    /** Makes [$off, $off + $n) the window; reads it in file I/O and shared memory. */
    private function readWindow(int $off, int $n): void
    {
        $this->win = $this->fetch($off, $n);
        $this->winStart = $off;
        $this->winAsked = $n;
        $this->winGot = strlen($this->win);
    }

    /** The 32-bit value at a position; 0 when a byte of it is missing. */
    private function u32(int $position): int
    {
        $off = ($position - 1) & self::U32;
        $i = $off - $this->winStart;
        if ($i >= 0 && $i + 4 <= $this->winAsked) {
            return $i + 4 <= $this->winGot ? unpack('V', $this->win, $i)[1] : 0;
        }
        if ($off + 4 > $this->size) {
            return 0;
        }
        $bytes = $this->fetch($off, 4);
        return strlen($bytes) === 4 ? unpack('V', $bytes)[1] : 0;
    }

    /** The byte at a position, or null when it is missing. */
    private function byteAt(int $position): ?string
    {
        $off = ($position - 1) & self::U32;
        $i = $off - $this->winStart;
        if ($i >= 0 && $i < $this->winAsked) {
            return $i < $this->winGot ? $this->win[$i] : null;
        }
        $b = $this->fetch($off, 1);
        return $b === '' ? null : $b;
    }

    /** A 128-bit range start at a position, most significant byte first; missing bytes 0. */
    private function u128(int $position): string
    {
        $off = ($position - 1) & self::U32;
        if ($off + 16 <= self::MAX_OFFSET + 1) {
            $i = $off - $this->winStart;
            $bytes = $i >= 0 && $i + 16 <= $this->winAsked ? substr($this->win, $i, 16) : $this->fetch($off, 16);
            return strrev(str_pad($bytes, 16, "\0"));
        }
        $stored = '';
        for ($k = 0; $k < 16; ++$k) {
            $stored .= $this->byteAt($position + $k) ?? "\0";
        }
        return strrev($stored);
    }

    /**
     * The position of the row holding the address, -1 for none; throws for a
     * text that is no address and for IPv6 on a file without IPv6 rows.
     */
    private function findRow(string $text): int
    {
        $length = strlen($text);
        $binary = $length === 0 || $length > 63 || str_contains($text, "\0") ? false : inet_pton($text);
        if ($binary === false) {
            self::throwFor($text, 'is not an IP address');
        }
        if (strlen($binary) === 4) {
            return $this->searchIpv4($this->asked = unpack('N', $binary)[1]);
        }
        // IPv6 forms that carry an IPv4 address.
        if (strncmp($binary, "\0\0\0\0\0\0\0\0\0\0\xFF\xFF", 12) === 0) {
            return $this->searchIpv4($this->asked = unpack('N', $binary, 12)[1]);
        }
        if (strncmp($binary, "\x20\x02", 2) === 0) {
            return $this->searchIpv4($this->asked = unpack('N', $binary, 2)[1]);
        }
        if (strncmp($binary, "\x20\x01\0\0", 4) === 0) {
            return $this->searchIpv4($this->asked = ~unpack('N', $binary, 12)[1] & self::U32);
        }
        if ($this->v6Count === 0) {
            self::throwFor($text, 'is an IPv6 address and the database holds no IPv6 ranges');
        }
        return $this->searchIpv6($this->asked = $binary);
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
        if ($plain === $length && $length < $room) {
            return $text;
        }
        $room -= 1;
        $out = '';
        $cutAt = 0;
        for ($i = 0; $i < $length; ++$i) {
            $c = $text[$i];
            $b = ord($c);
            $escaped = $c === '\\' ? '\\\\' : ($b < 0x20 || $b === 0x7F ? sprintf('\\x%02x', $b) : $c);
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

    /** The index entry at a position: the first and the last row to search. */
    private function indexEntry(int $position): array
    {
        $off = ($position - 1) & self::U32;
        if ($this->file !== null || $this->area !== null) {
            $i = $off - $this->winStart;
            if (!($i >= 0 && $i + 8 <= $this->winAsked)) {
                $this->readWindow($off, 8);
            }
        }
        return [$this->u32($position), $this->u32($position + 4)];
    }

    /**
     * Reads, outside cache memory, the rows a search over $lo to $hi
     * compares, when they lie together and fit TABLE_WINDOW; the probes
     * read what it does not hold. (Row $r starts at $base + $r * $width; a
     * probe reads to the next row's start, $w bytes wide.)
     */
    private function readRows(int $base, int $width, int $w, int $lo, int $hi): void
    {
        if ($this->file === null && $this->area === null) {
            return;
        }
        $first = $base - 1 + $lo * $width;
        $last = $base - 1 + ($hi + 1) * $width + $w;
        if ($base >= 1 && $lo <= $hi && $hi < self::U32 && $last - 1 <= self::MAX_OFFSET) {
            if ($last - $first <= self::TABLE_WINDOW) {
                $this->readWindow($first, $last - $first);
            } else {
                // The later probes close in on the address from the middle.
                $mid = ($lo + $hi) >> 1;
                $centre = $base - 1 + $mid * $width + ($width + $w >> 1);
                $start = max($first, $centre - (self::TABLE_WINDOW >> 1));
                $this->readWindow(min($start, $last - self::TABLE_WINDOW), self::TABLE_WINDOW);
            }
        }
    }

    private function searchIpv4(int $a): int
    {
        if ($a === self::U32) {
            $a = self::U32 - 1;
        }
        $base = $this->v4Base;
        $width = $this->columns * 4;
        if ($this->v4Index !== 0) {
            [$lo, $hi] = $this->indexEntry($this->v4Index + ($a >> 16) * 8);
        } else {
            $lo = 0;
            $hi = $this->v4Count;
        }
        $this->readRows($base, $width, 4, $lo, $hi);
        $need = $width + 4;
        while ($lo <= $hi) {
            $mid = ($lo + $hi) >> 1;
            $row = ($base + $mid * $width) & self::U32;
            $off = ($row - 1) & self::U32;
            $i = $off - $this->winStart;
            if ($i >= 0 && $i + $need <= $this->winGot && $off + $need <= self::MAX_OFFSET + 1) {
                $from = unpack('V', $this->win, $i)[1];
                $to = unpack('V', $this->win, $i + $width)[1];
            } else {
                if (!($i >= 0 && $i + $need <= $this->winAsked) && $off + $need <= self::MAX_OFFSET + 1
                    && ($this->file !== null || $this->area !== null)) {
                    $this->readWindow($off, $need);
                }
                $from = $this->u32($row);
                $to = $this->u32($row + $width);
            }
            if ($from <= $a && $a < $to) {
                return $row;
            }
            if ($a < $from) {
                if ($mid === 0) {
                    return -1;
                }
                $hi = $mid - 1;
            } else {
                $lo = $mid + 1;
            }
        }
        return -1;
    }

    private function searchIpv6(string $a): int
    {
        if ($a === str_repeat("\xFF", 16)) {
            $a = str_repeat("\xFF", 15) . "\xFE";
        }
        $base = $this->v6Base;
        $width = $this->columns * 4 + 12;
        if ($this->v6Index !== 0) {
            [$lo, $hi] = $this->indexEntry($this->v6Index + unpack('n', $a)[1] * 8);
        } else {
            $lo = 0;
            $hi = $this->v6Count;
        }
        $this->readRows($base, $width, 16, $lo, $hi);
        $need = $width + 16;
        while ($lo <= $hi) {
            $mid = ($lo + $hi) >> 1;
            $row = ($base + $mid * $width) & self::U32;
            $off = ($row - 1) & self::U32;
            $i = $off - $this->winStart;
            if ($i >= 0 && $i + $need <= $this->winGot && $off + $need <= self::MAX_OFFSET + 1) {
                $from = strrev(substr($this->win, $i, 16));
                $to = strrev(substr($this->win, $i + $width, 16));
            } else {
                if (!($i >= 0 && $i + $need <= $this->winAsked) && $off + $need <= self::MAX_OFFSET + 1
                    && ($this->file !== null || $this->area !== null)) {
                    $this->readWindow($off, $need);
                }
                $from = $this->u128($row);
                $to = $this->u128($row + $width);
            }
            if (strcmp($from, $a) <= 0 && strcmp($a, $to) < 0) {
                return ($row + 12) & self::U32;
            }
            if (strcmp($a, $from) < 0) {
                if ($mid === 0) {
                    return -1;
                }
                $hi = $mid - 1;
            } else {
                $lo = $mid + 1;
            }
        }
        return -1;
    }

    /**
     * The answer of the row whose columns start at $position: every stored
     * field then the proxy status ($all), or the proxy status alone.
     * @return array<string, string|int>
     */
    private function readRecord(int $position, bool $all): array
    {
        $wanted = $all ? $this->stored : [];
        if (!$all && $this->countryColumn !== 0) {
            $wanted['country_short'] = $this->countryColumn;
            if ($this->proxyTypeColumn !== 0) {
                $wanted['proxy_type'] = $this->proxyTypeColumn;
            }
        }
        if ($wanted === []) {
            return ['is_proxy' => -1];
        }
        // The row's columns, in one unpack where the window holds them.
        $off = ($position - 1) & self::U32;
        $i = $off - $this->winStart;
        $n = $this->columns;
        $values = null;
        if ($i >= 0 && $i + 4 * $n <= $this->winGot && $off + 4 * $n <= self::MAX_OFFSET + 1) {
            $values = unpack("V$n", $this->win, $i);
        }
        $offsets = [];
        foreach ($wanted as $key => $column) {
            $offset = $values !== null ? $values[$column] : $this->u32($position + 4 * ($column - 1));
            $offsets[$key] = $key === 'country_long' ? ($offset + 3) & self::U32 : $offset;
        }
        $texts = $this->texts($offsets);
        $status = -1;
        if ($this->countryColumn !== 0) {
            $status = 0;
            if ($texts['country_short'] !== '-') {
                $status = 1;
                if ($this->proxyTypeColumn !== 0 && ($texts['proxy_type'] === 'DCH' || $texts['proxy_type'] === 'SES')) {
                    $status = 2;
                }
            }
        }
        if (!$all) {
            return ['is_proxy' => $status];
        }
        // A stored string ends at a zero byte within it.
        foreach ($texts as $key => $text) {
            $nul = strpos($text, "\0");
            if ($nul !== false) {
                $texts[$key] = substr($text, 0, $nul);
            }
        }
        $texts['is_proxy'] = $status;
        return $texts;
    }

    /**
     * The strings at these offsets, by key, as stored: a length byte and that
     * many bytes; empty when missing, of length 0 or not there whole.
     * @param array<string, int> $offsets
     * @return array<string, string>
     */
    private function texts(array $offsets): array
    {
        $texts = [];
        if ($this->file === null && $this->area === null) {
            $data = $this->win;
            $size = $this->size;
            foreach ($offsets as $key => $off) {
                if ($off >= $size) {
                    $texts[$key] = '';
                    continue;
                }
                $n = ord($data[$off]);
                $texts[$key] = $n === 0 || $size - $off - 1 < $n ? '' : substr($data, $off + 1, $n);
            }
            return $texts;
        }
        // Reads of the strings that lie close together, one call each.
        $sorted = $offsets;
        asort($sorted);
        $reads = [];
        $group = null;
        foreach ($sorted as $off) {
            if ($off >= $this->size) {
                continue;
            }
            if ($group !== null && $off + self::STRING_READ - $group[0] <= self::STRING_SPAN) {
                $group[1] = $off + self::STRING_READ;
            } else {
                if ($group !== null) {
                    $reads[] = $group;
                }
                $group = [$off, $off + self::STRING_READ];
            }
        }
        if ($group !== null) {
            $reads[] = $group;
        }
        $read = [];
        foreach ($reads as [$start, $end]) {
            $read[] = [$start, $end - $start, $this->fetch($start, $end - $start)];
        }
        foreach ($offsets as $key => $off) {
            $text = '';
            if ($off < $this->size) {
                foreach ($read as [$start, $asked, $bytes]) {
                    $at = $off - $start;
                    if ($at >= 0 && $at < $asked) {
                        $n = ord($bytes[$at] ?? "\0");
                        if ($at + 1 + $n > $asked) {
                            $bytes = $this->fetch($off, 256);
                            $at = 0;
                        }
                        $text = $n === 0 || strlen($bytes) - $at - 1 < $n ? '' : substr($bytes, $at + 1, $n);
                        break;
                    }
                }
            }
            $texts[$key] = $text;
        }
        return $texts;
    }
}
