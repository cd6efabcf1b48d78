# Every third-party library the engine and the game stand on, from Debian's -dev packages.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(SDL2 CONFIG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Freetype REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
# libzip: its CMake config needs the zipcmp/zipmerge/ziptool packages; pkg-config otherwise.
find_package(libzip CONFIG QUIET)
if(NOT libzip_FOUND)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
  add_library(libzip::zip ALIAS PkgConfig::LIBZIP)
endif()
find_package(Lua51 REQUIRED)
# Bullet through CMake's FindBullet module (its own config gives relative paths);
# Debian's default build is single precision.
find_package(Bullet REQUIRED)
add_library(bullet_iface INTERFACE)
target_include_directories(bullet_iface INTERFACE ${BULLET_INCLUDE_DIRS})
target_link_libraries(bullet_iface INTERFACE ${BULLET_LIBRARIES})
find_package(box2d CONFIG REQUIRED)
# Sound: OpenAL Soft plays, vorbisfile decodes Ogg Vorbis, vorbisenc makes the demo sounds.
find_package(OpenAL REQUIRED)
if(NOT TARGET OpenAL::OpenAL)
  add_library(OpenAL::OpenAL INTERFACE IMPORTED)
  set_target_properties(OpenAL::OpenAL PROPERTIES INTERFACE_LINK_LIBRARIES "${OPENAL_LIBRARY}"
                        INTERFACE_INCLUDE_DIRECTORIES "${OPENAL_INCLUDE_DIR}")
endif()
pkg_check_modules(VORBIS REQUIRED IMPORTED_TARGET vorbisfile vorbis ogg)
pkg_check_modules(VORBISENC REQUIRED IMPORTED_TARGET vorbisenc)
# ENet carries the peers' UDP traffic.
pkg_check_modules(ENET REQUIRED IMPORTED_TARGET libenet)
# The online service keeps its users, stats and leaderboards in SQLite; voice goes as Opus.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
# Video: libav reads and writes AVI files (demuxer, decoders, picture and sound conversion).
pkg_check_modules(AV REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libswresample libavutil)
# The player opens libav at run time (platform/video/AvLibrary): its headers only.
add_library(av_headers INTERFACE)
target_include_directories(av_headers INTERFACE ${AV_INCLUDE_DIRS})
target_compile_options(av_headers INTERFACE ${AV_CFLAGS_OTHER})
