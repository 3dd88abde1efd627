<?php

namespace Vorlaxen\Database;

/**
 * The bytes of a database file as lookups read them: the file (file I/O),
 * its copy in a string (cache memory) or in a System V area (shared
 * memory), with its header and the one search of a family's rows.
 *
 * Every read goes through one rule, the file format's: a position names the
 * byte at offset position - 1 (32-bit, wrapping as the format's positions
 * do); a byte past the end of the file, or at an offset beyond 2^31 - 1, is
 * missing; a 32-bit value with a missing byte is 0, a missing byte of a
 * 128-bit range start is 0, and a string not there whole is empty. So a
 * damaged file gives the module's answers too, and no read leaves the file.
 *
 * @internal
 */
final class Source
{
    public const HEADER_SIZE = 29;
    public const MAX_OFFSET = 0x7FFFFFFF;
    public const MAX_FILE_SIZE = 0x7FFFFFFF;
    public const U32 = 0xFFFFFFFF;
    private const ONES = "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF";
    private const INDEX_BYTES = 65536 * 8;
    // Bytes of the rows in question read at once in file I/O and shared memory.
    private const TABLE_WINDOW = 24576;
    // Room for what the engine needs besides the copy in cache memory: the
    // string's header and page, and a chunk of its heap.
    private const MEMORY_ROOM = (2 << 20) + 4096;

    // The engine's notice of the last failed read, and what keeps it.
    private static string $readFailure = '';
    private static ?\Closure $noteReadFailure = null;

    /** @var resource|null the file in file I/O mode */
    public $file = null;
    /** @var \Shmop|null the area in shared memory */
    public ?\Shmop $area = null;
    // Where the file's bytes start in the area, after its mark.
    public int $areaStart = 0;
    // The size of what lookups read: the file, its image, the area's copy.
    public int $size = 0;

    // Bytes read at file offsets [$winStart, $winStart + $winAsked), of
    // which the first strlen($win) exist. In cache memory the whole file.
    public string $win = '';
    public int $winStart = 0;
    public int $winAsked = 0;
    public int $winGot = 0;

    // The header.
    public int $type = 0;
    public int $columns = 0;
    public int $year = 0;
    public int $month = 0;
    public int $day = 0;
    public int $v4Count = 0;
    public int $v4Base = 0;
    public int $v6Count = 0;
    public int $v6Base = 0;
    public int $v4Index = 0;
    public int $v6Index = 0;

    /** @param resource $file the file, opened for reading, of $size bytes */
    public function __construct($file, int $size)
    {
        $this->file = $file;
        $this->size = $size;
        $this->readHeader();
    }

    public function readHeader(): void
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
    public function headerProblem(): ?string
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
        $columns = RowReader::columnCount($this->type);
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
    public function loadCacheMemory(): ?array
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

    public function useArea(\Shmop $area, int $start): void
    {
        $this->area = $area;
        $this->areaStart = $start;
        fclose($this->file);
        $this->file = null;
    }

    /** The system's reason for the last read's failure, as the engine's notice gives it, or null. */
    public static function readFailure(): ?string
    {
        return preg_match('/failed with errno=\d+ (.+)$/', self::$readFailure, $m) ? $m[1] : null;
    }

    /** Up to $n bytes at file offset $off: fewer at the end of the file. */
    public function fetch(int $off, int $n): string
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

    /** Makes [$off, $off + $n) the window; reads it in file I/O and shared memory. */
    private function readWindow(int $off, int $n): void
    {
        $this->win = $this->fetch($off, $n);
        $this->winStart = $off;
        $this->winAsked = $n;
        $this->winGot = strlen($this->win);
    }

    /** The 32-bit value at a position; 0 when a byte of it is missing. */
    public function u32(int $position): int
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
    public function byteAt(int $position): ?string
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
    public function u128(int $position): string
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
     * The position of the columns of the row whose range holds the address
     * (IPv4 as a number, IPv6 as 16 bytes, most significant first) in its
     * family's table, or -1: one search for both families. IPv4 starts are
     * compared as numbers, read as the 32-bit rule says; IPv6 starts as 16
     * bytes, most significant first, read as the 128-bit rule says.
     */
    public function find(int|string $a): int
    {
        if (is_int($a)) {
            $n = 4;
            $base = $this->v4Base;
            $index = $this->v4Index;
            $hi = $this->v4Count;
            $width = $this->columns * 4;
            // The top address is answered by the row of the one below it.
            if ($a === self::U32) {
                $a = self::U32 - 1;
            }
            $entry = $a >> 16;
        } else {
            $n = 16;
            $base = $this->v6Base;
            $index = $this->v6Index;
            $hi = $this->v6Count;
            $width = $this->columns * 4 + 12;
            if ($a === self::ONES) {
                $a[15] = "\xFE";
            }
            $entry = (ord($a[0]) << 8) | ord($a[1]);
        }
        $lo = 0;
        if ($index !== 0) {
            [$lo, $hi] = $this->indexEntry($index + $entry * 8);
        }
        $this->readRows($base, $width, $n, $lo, $hi);
        $need = $width + $n;
        while ($lo <= $hi) {
            $mid = ($lo + $hi) >> 1;
            $row = ($base + $mid * $width) & self::U32;
            $off = ($row - 1) & self::U32;
            $i = $off - $this->winStart;
            // Where the address lies against the row's range: -1 below, 0
            // inside, 1 above. Numbers compare as numbers; 16 bytes by
            // strcmp (PHP's operators would take a string of digits for a
            // number).
            if ($i >= 0 && $i + $need <= $this->winGot && $off + $need <= self::MAX_OFFSET + 1) {
                $place = $n === 4
                    ? ($a < unpack('V', $this->win, $i)[1] ? -1 : ($a < unpack('V', $this->win, $i + $width)[1] ? 0 : 1))
                    : (strcmp($a, strrev(substr($this->win, $i, 16))) < 0 ? -1
                        : (strcmp($a, strrev(substr($this->win, $i + $width, 16))) < 0 ? 0 : 1));
            } else {
                if (!($i >= 0 && $i + $need <= $this->winAsked) && $off + $need <= self::MAX_OFFSET + 1
                    && ($this->file !== null || $this->area !== null)) {
                    $this->readWindow($off, $need);
                }
                $place = $n === 4
                    ? ($a < $this->u32($row) ? -1 : ($a < $this->u32($row + $width) ? 0 : 1))
                    : (strcmp($a, $this->u128($row)) < 0 ? -1 : (strcmp($a, $this->u128($row + $width)) < 0 ? 0 : 1));
            }
            if ($place === 0) {
                // The columns follow the start (an IPv4 row's first column
                // is its fourth byte after the start's first).
                return ($row + $n - 4) & self::U32;
            }
            if ($place < 0) {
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

    /** Reads, outside cache memory, the $n bytes from a row's position on in one call. */
    public function readRow(int $position, int $n): void
    {
        $off = ($position - 1) & self::U32;
        if (($this->file !== null || $this->area !== null) && $off + $n <= self::MAX_OFFSET + 1) {
            $this->readWindow($off, $n);
        }
    }

    /** Lets go of the file, image or area. */
    public function release(): void
    {
        if ($this->file !== null) {
            fclose($this->file);
        }
        $this->file = null;
        $this->area = null;
        $this->win = '';
        $this->winAsked = 0;
        $this->winGot = 0;
    }
}
