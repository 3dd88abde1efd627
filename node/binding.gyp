# The addon and the lookup library's sources in one shared object. The
# library's sources are ../lookup in the source tree and lookup/ in the
# packed archive (lookup-sources.js says which).
{
  "targets": [
    {
      "target_name": "vorlaxen",
      "sources": [
        "src/addon.cpp",
        "src/messages.cpp",
        "<!@(node lookup-sources.js sources)"
      ],
      "include_dirs": [
        "vendor/node-addon-api",
        "<!(node lookup-sources.js dir)/include",
        "<!(node lookup-sources.js dir)"
      ],
      # Node-API 8 is in every Node from 12.22 and 14.17 on.
      "defines": ["NAPI_VERSION=8", "NAPI_CPP_EXCEPTIONS", "NODE_ADDON_API_DISABLE_DEPRECATED"],
      "cflags!": ["-fno-exceptions"],
      "cflags_cc!": ["-fno-exceptions", "-std=gnu++14", "-std=gnu++1y"],
      # Only the module's entry is exported; the library's names stay inside.
      "cflags": ["-fvisibility=hidden"],
      "cflags_cc": ["-fexceptions", "-std=gnu++17", "-fvisibility=hidden"],
      # Node looks up two names; nothing else is exported (the C++ library's
      # template instances would be, by their default visibility).
      "ldflags": ["-Wl,--version-script=<(module_root_dir)/src/exports.map"],
      "libraries": ["-lrt"]
    }
  ]
}
