dnl Build of the vorlaxen module: phpize && ./configure && make && make install,
dnl here in extension/ or at the package's top (whose config.m4 includes this
dnl file). The lookup library's sources are compiled into the module.

PHP_ARG_ENABLE([vorlaxen],
  [whether to enable vorlaxen support],
  [AS_HELP_STRING([--enable-vorlaxen], [Enable the vorlaxen proxy-intelligence lookups])],
  [yes])

if test "$PHP_VORLAXEN" != "no"; then
  PHP_REQUIRE_CXX()

  dnl Where the sources are, seen from the folder phpize runs in: this folder,
  dnl with the library in ../lookup, or the package's top, with extension/
  dnl and lookup/ below it.
  if test -f "$abs_srcdir/extension/vorlaxen.stub.php"; then
    vorlaxen_ext=extension/
    vorlaxen_lookup=lookup
  else
    vorlaxen_ext=
    vorlaxen_lookup=../lookup
  fi
  dnl The library's source list, one a line, and its platform layer's POSIX
  dnl side, which its CMake build reads too (config.w32 takes
  dnl sources_win32.txt instead).
  test -f "$abs_srcdir/$vorlaxen_lookup/sources.txt" ||
    AC_MSG_ERROR([the lookup library's sources are not in $abs_srcdir/$vorlaxen_lookup])
  vorlaxen_lookup_sources=`cat "$abs_srcdir/$vorlaxen_lookup/sources.txt" "$abs_srcdir/$vorlaxen_lookup/sources_posix.txt"`

  dnl The module and the library are C++17.
  dnl -fvisibility=hidden: nothing but get_module (marked for export by the
  dnl engine's ZEND_GET_MODULE) is visible outside the module.
  CXXFLAGS="$CXXFLAGS -std=c++17 -fvisibility=hidden -fvisibility-inlines-hidden"

  dnl Instances of the C++ standard library's templates keep default
  dnl visibility whatever -fvisibility says; the version script makes them
  dnl local too, so get_module stays the only dynamic export.
  VORLAXEN_SHARED_LIBADD="-Wl,--version-script=\$(srcdir)/${vorlaxen_ext}vorlaxen.map"

  dnl shm_open lives in librt on older C libraries.
  AC_SEARCH_LIBS([shm_open], [rt], [
    if test "$ac_cv_search_shm_open" != "none required"; then
      PHP_ADD_LIBRARY(rt, 1, VORLAXEN_SHARED_LIBADD)
    fi
  ])

  dnl ZEND_ENABLE_STATIC_TSRMLS_CACHE: under ZTS, reach the thread's
  dnl resources through a cached thread-local pointer (ZEND_TSRMLS_CACHE_*).
  dnl The module's own sources, in the folder of this file.
  vorlaxen_module_sources=
  for vorlaxen_src in vorlaxen.cpp functions.cpp database_class.cpp database_object.cpp range_iterator.cpp calls.cpp many.cpp values.cpp messages.cpp; do
    vorlaxen_module_sources="$vorlaxen_module_sources ${vorlaxen_ext}$vorlaxen_src"
  done
  PHP_NEW_EXTENSION([vorlaxen], [$vorlaxen_module_sources], [$ext_shared], ,
    [-DZEND_ENABLE_STATIC_TSRMLS_CACHE=1], [yes])

  dnl The lookup library, compiled into the module's objects
  dnl (PHP_NEW_EXTENSION cannot take "../" in a name). The module sees the
  dnl library's public headers (lookup/include); only the library's own
  dnl sources see its internals (lookup/).
  PHP_ADD_INCLUDE([$ext_srcdir/$vorlaxen_lookup/include])
  PHP_ADD_SOURCES_X([$vorlaxen_lookup], [$vorlaxen_lookup_sources], [-I$ext_srcdir/$vorlaxen_lookup],
    [shared_objects_vorlaxen], [yes])
  PHP_SUBST(VORLAXEN_SHARED_LIBADD)

  dnl make test first writes the phpt suite's fixture databases (Makefile.frag,
  dnl whose $(srcdir) is extension/ in either layout).
  vorlaxen_ext_srcdir=$ext_srcdir/${vorlaxen_ext%/}
  PHP_ADD_MAKEFILE_FRAGMENT([$vorlaxen_ext_srcdir/Makefile.frag], [$vorlaxen_ext_srcdir])
fi
