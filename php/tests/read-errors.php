<?php
// The plain-PHP class when reads fail in the middle of a file (the module
// reads with its own system calls, so this runs in the plain run only):
//   php read-errors.php FILE
// Every plain path is served through a wrapper of this script's own, which
// reads FILE's bytes past the header with a read that really fails (one of
// this process's own memory at offset 0, which the system answers with EIO).
// Prints one line a mode: the mode in force and two answers, or the
// exception; and what was printed.

final class FailingReads
{
    private const GOOD_BYTES = 64;
    // The file whose reads fail; other files are read as they are.
    public static string $target = '';
    /** @var resource */
    public $context;
    /** @var resource */
    private $file;
    /** @var resource|null */
    private $failing;

    /** Runs $call with the system's plain-file wrapper back in place. */
    private static function plain(callable $call): mixed
    {
        stream_wrapper_restore('file');
        try {
            return $call();
        } finally {
            stream_wrapper_unregister('file');
            stream_wrapper_register('file', self::class);
        }
    }

    public function stream_open(string $path, string $mode, int $options, ?string &$opened): bool
    {
        [$this->file, $this->failing] = self::plain(fn() => [@fopen($path, $mode),
            $path === self::$target ? fopen('/proc/self/mem', 'rb') : null]);
        return $this->file !== false;
    }

    public function stream_read(int $count): string|false
    {
        $at = ftell($this->file);
        if ($this->failing === null) {
            return fread($this->file, $count);
        }
        if ($at >= self::GOOD_BYTES) {
            return fread($this->failing, $count);
        }
        return fread($this->file, min($count, self::GOOD_BYTES - $at));
    }

    public function stream_seek(int $offset, int $whence): bool
    {
        return fseek($this->file, $offset, $whence) === 0;
    }

    public function stream_tell(): int
    {
        return ftell($this->file);
    }

    public function stream_eof(): bool
    {
        return feof($this->file);
    }

    public function stream_stat(): array|false
    {
        return fstat($this->file);
    }

    public function stream_set_option(int $option, int $arg1, ?int $arg2): bool
    {
        return true;
    }

    public function stream_close(): void
    {
        fclose($this->file);
        if ($this->failing !== null) {
            fclose($this->failing);
        }
    }

    public function url_stat(string $path, int $flags): array|false
    {
        return self::plain(fn() => $flags & STREAM_URL_STAT_QUIET ? @stat($path) : stat($path));
    }
}

// A copy of its own: no area of an earlier run serves it.
$path = tempnam(sys_get_temp_dir(), 'read-errors');
copy($argv[1], $path);
FailingReads::$target = $path;
// The classes loaded before the wrapper serves plain paths.
foreach (['Database', 'Exception', 'InvalidDatabaseException', 'Database\\Source', 'Database\\RowReader', 'Database\\SharedArea'] as $class) {
    class_exists("Vorlaxen\\$class");
}
stream_wrapper_unregister('file');
stream_wrapper_register('file', FailingReads::class);
foreach ([Vorlaxen\Database::FILE_IO, Vorlaxen\Database::CACHE_MEMORY, Vorlaxen\Database::SHARED_MEMORY] as $mode) {
    ob_start();
    try {
        $db = new Vorlaxen\Database($path, $mode);
        $result = json_encode([$db->metadata()['mode'], $db->lookup('1.2.3.4'), $db->isProxy('2001:db8::1')]);
    } catch (Throwable $e) {
        $result = get_class($e) . ': ' . preg_replace('/0x[0-9a-f]{8}/', 'KEY', str_replace($path, 'FILE', $e->getMessage()));
    }
    $printed = ob_get_clean();
    echo "mode $mode: $result", $printed === '' ? '' : " (printed: $printed)", "\n";
}
stream_wrapper_restore('file');
unlink($path);
