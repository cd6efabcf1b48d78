// libav opened at run time: its libraries are mapped the first time a video
// opens, so a program that never plays one never loads them (nor the long
// list of libraries they bring). AviFile calls libav through this table.
#pragma once
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <string>

namespace Platform {

namespace AvLibrary {
// In load order; the names of the files are in DefaultFileNames.
enum Library { UTIL, SWRESAMPLE, SWSCALE, CODEC, FORMAT, COUNT };
}  // namespace AvLibrary

// Every libav function AviFile calls, with the library it comes from.
#define CORVANE_AV_FUNCTIONS(X)                  \
  X(UTIL, av_strerror)                           \
  X(UTIL, av_log_set_level)                      \
  X(UTIL, av_malloc)                             \
  X(UTIL, av_free)                               \
  X(UTIL, av_freep)                              \
  X(UTIL, av_dict_set)                           \
  X(UTIL, av_dict_free)                          \
  X(UTIL, av_frame_alloc)                        \
  X(UTIL, av_frame_free)                         \
  X(UTIL, av_frame_move_ref)                     \
  X(UTIL, av_frame_unref)                        \
  X(UTIL, av_rescale_q)                          \
  X(UTIL, av_rescale)                            \
  X(UTIL, av_channel_layout_check)               \
  X(UTIL, av_channel_layout_compare)             \
  X(UTIL, av_channel_layout_copy)                \
  X(UTIL, av_channel_layout_default)             \
  X(UTIL, av_channel_layout_uninit)              \
  X(UTIL, av_pix_fmt_desc_get)                   \
  X(SWRESAMPLE, swr_alloc_set_opts2)             \
  X(SWRESAMPLE, swr_convert)                     \
  X(SWRESAMPLE, swr_free)                        \
  X(SWRESAMPLE, swr_get_out_samples)             \
  X(SWRESAMPLE, swr_init)                        \
  X(SWSCALE, sws_getCachedContext)               \
  X(SWSCALE, sws_scale)                          \
  X(SWSCALE, sws_freeContext)                    \
  X(CODEC, av_packet_alloc)                      \
  X(CODEC, av_packet_free)                       \
  X(CODEC, av_packet_move_ref)                   \
  X(CODEC, av_packet_unref)                      \
  X(CODEC, avcodec_alloc_context3)               \
  X(CODEC, avcodec_descriptor_get)               \
  X(CODEC, avcodec_find_decoder)                 \
  X(CODEC, avcodec_flush_buffers)                \
  X(CODEC, avcodec_free_context)                 \
  X(CODEC, avcodec_get_name)                     \
  X(CODEC, avcodec_open2)                        \
  X(CODEC, avcodec_parameters_to_context)        \
  X(CODEC, avcodec_receive_frame)                \
  X(CODEC, avcodec_send_packet)                  \
  X(FORMAT, av_find_input_format)                \
  X(FORMAT, av_read_frame)                       \
  X(FORMAT, av_seek_frame)                       \
  X(FORMAT, avformat_alloc_context)              \
  X(FORMAT, avformat_close_input)                \
  X(FORMAT, avformat_find_stream_info)           \
  X(FORMAT, avformat_free_context)               \
  X(FORMAT, avformat_index_get_entries_count)    \
  X(FORMAT, avformat_index_get_entry)            \
  X(FORMAT, avformat_open_input)                 \
  X(FORMAT, avformat_seek_file)                  \
  X(FORMAT, avio_alloc_context)                  \
  X(FORMAT, avio_context_free)                   \
  X(FORMAT, avio_size)

struct AvFunctions {
#define CORVANE_AV_POINTER(library, name) decltype(&::name) name = nullptr;
  CORVANE_AV_FUNCTIONS(CORVANE_AV_POINTER)
#undef CORVANE_AV_POINTER
};

namespace AvLibrary {

using FileNames = std::array<std::string, COUNT>;

// The sonames of the libav build the program was made against.
const FileNames& DefaultFileNames();
// The functions, loading the libraries on the first call. Null when a library
// or a function is missing, with its name in error; the next call tries again.
// A library once opened stays mapped, also after a failed load.
const AvFunctions* Load(std::string* error);
// The functions once a Load has succeeded, else null.
const AvFunctions* Loaded();
// Loads these files instead (tests). Only before a Load has succeeded: false
// once libav is loaded.
bool SetFileNames(const FileNames& names);

}  // namespace AvLibrary
}  // namespace Platform
