<?php

namespace Vorlaxen\Database;

/**
 * Shared memory through PHP's shmop extension: the System V area of a file
 * and user, checked before it is used (shmop shows no owner: the system's
 * list does), filled by the first process, and removed once the path names
 * a newer file.
 *
 * @internal
 */
final class SharedArea
{
    private const FOREIGN_AREA = 'the shared-memory area belongs to another user';
    private const OTHER_FILE_AREA = 'the shared-memory area holds another file';
    private const UNCHECKED_AREA = "the shared-memory area's owner cannot be checked (/proc/sysvipc/shm cannot be read)";
    // An area is filled in pieces of this size: little of memory_limit.
    private const FILL_CHUNK = 65536;
    private const U32 = 0xFFFFFFFF;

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
     * private copy to the caller. $path is the path as given, made absolute;
     * $name gets the area's key as metadata() shows it.
     */
    public static function attach(Source $source, string $path, ?string &$name): ?array
    {
        if (!extension_loaded('shmop')) {
            return [null, "PHP's shmop extension is not loaded", false];
        }
        $stat = fstat($source->file);
        $uid = self::effectiveUid();
        if ($stat === false || $uid === null) {
            return [null, 'no key can be made for the file', false];
        }
        $key = self::areaKey($stat, $uid);
        $name = sprintf('0x%08x', $key & self::U32);
        // shmop shows no area's owner: without the system's list no area
        // found can be trusted, so none is made either.
        if (self::areaList() === null) {
            return [$name, self::UNCHECKED_AREA, true];
        }
        $size = $source->size;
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
                        $source->useArea($area, $mark['start']);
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
                    $bytes = $source->fetch($off, min(self::FILL_CHUNK, $size - $off));
                    if ($bytes === '' || shmop_write($area, $bytes, $start + $off) !== strlen($bytes)) {
                        shmop_delete($area);
                        return [$name, ($bytes === '' ? Source::readFailure() : null) ?? 'the file changed while it was copied into memory', false];
                    }
                }
                shmop_write($area, "\1", $start - 1);
                $source->useArea($area, $start);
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
}
