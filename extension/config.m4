dnl Build of the vorlaxen module: phpize && ./configure && make && make install.
dnl The lookup library's sources in ../lookup are compiled into the module.

PHP_ARG_ENABLE([vorlaxen],
  [whether to enable vorlaxen support],
  [AS_HELP_STRING([--enable-vorlaxen], [Enable the vorlaxen proxy-intelligence lookups])],
  [yes])

if test "$PHP_VORLAXEN" != "no"; then
  PHP_REQUIRE_CXX()

  dnl The module and the library are C++17.
  dnl -fvisibility=hidden: nothing but get_module (marked for export by the
  dnl engine's ZEND_GET_MODULE) is visible outside the module.
  CXXFLAGS="$CXXFLAGS -std=c++17 -fvisibility=hidden -fvisibility-inlines-hidden"

  dnl Instances of the C++ standard library's templates keep default
  dnl visibility whatever -fvisibility says; the version script makes them
  dnl local too, so get_module stays the only dynamic export.
  VORLAXEN_SHARED_LIBADD="-Wl,--version-script=\$(srcdir)/vorlaxen.map"

  dnl shm_open lives in librt on older C libraries.
  AC_SEARCH_LIBS([shm_open], [rt], [
    if test "$ac_cv_search_shm_open" != "none required"; then
      PHP_ADD_LIBRARY(rt, 1, VORLAXEN_SHARED_LIBADD)
    fi
  ])

  dnl ZEND_ENABLE_STATIC_TSRMLS_CACHE: under ZTS, reach the thread's
  dnl resources through a cached thread-local pointer (ZEND_TSRMLS_CACHE_*).
  PHP_NEW_EXTENSION([vorlaxen], [vorlaxen.cpp], [$ext_shared], ,
    [-DZEND_ENABLE_STATIC_TSRMLS_CACHE=1], [yes])

  dnl The lookup library, compiled from the sibling folder ../lookup into
  dnl the module's objects (PHP_NEW_EXTENSION cannot take "../" in a name).
  dnl Its sources are listed once, in lookup/sources.txt, and its platform
  dnl layer's POSIX side in lookup/sources_posix.txt, which CMake reads too
  dnl (config.w32 takes sources_win32.txt instead). The module sees the
  dnl library's public headers (lookup/include); only the library's own
  dnl sources see its internals (lookup/).
  PHP_ADD_INCLUDE([$ext_srcdir/../lookup/include])
  vorlaxen_lookup_sources=`cat "$ext_srcdir/../lookup/sources.txt" "$ext_srcdir/../lookup/sources_posix.txt"`
  PHP_ADD_SOURCES_X([../lookup], [$vorlaxen_lookup_sources],
    [-I$ext_srcdir/../lookup], [shared_objects_vorlaxen], [yes])
  PHP_SUBST(VORLAXEN_SHARED_LIBADD)

  dnl make test first writes the phpt suite's fixture databases (Makefile.frag).
  PHP_ADD_MAKEFILE_FRAGMENT
fi
