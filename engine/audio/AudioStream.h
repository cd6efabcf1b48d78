// Decoders of audio files into 8- or 16-bit PCM, filed as children of the
// sound manager: LoadStream asks each whether it takes a name and lets the
// first that does make a fresh object of its class, which loads the file.
// The object holds the whole PCM, or (a long Ogg Vorbis file) keeps its
// decoder open and hands out successive blocks through Read.
#pragma once
#include <cstdint>
#include <string>

#include "engine/foundation/PluginNode.h"

namespace Corvane {

class File;

class IAudioStream : public PluginNode {
 public:
  // Format flags.
  static constexpr uint16_t FORMAT_16BIT = 1;
  static constexpr uint16_t FORMAT_STEREO = 2;

  IAudioStream();
  ~IAudioStream() override;

  virtual const char* GetFileFilter() const = 0;
  // A case-sensitive test for the decoder's extensions anywhere in the name.
  virtual bool CanLoad(const char* name) const = 0;
  // Reads the file; success shows as GetDataSize() > 0.
  virtual bool Load(const char* path) = 0;
  // Streamed objects: decodes up to bytes into buffer, answers the count.
  virtual uint32_t Read(uint32_t bytes, void* buffer) { return 0; }
  virtual int32_t Seek(int64_t position) { return 0; }
  virtual bool IsAtEnd() { return false; }

  const uint8_t* GetData() const { return m_pData; }
  // Hands the whole data to the caller (freed with std::free); the object keeps none.
  uint8_t* TakeData();
  uint16_t GetFormat() const { return m_uFormat; }
  uint32_t GetSampleRate() const { return m_uSampleRate; }
  uint32_t GetDataSize() const { return m_uSize; }
  bool IsStreamed() const { return m_bStreamed; }
  // Seconds: size / (rate x channels x bytes per sample); 0 without data.
  float GetLength() const;

 protected:
  void FreeData();

  uint8_t* m_pData = nullptr;
  uint16_t m_uFormat = 0;
  uint32_t m_uSampleRate = 0;
  uint32_t m_uSize = 0;
  bool m_bStreamed = false;
};

class IAudioStreamOGG : public IAudioStream {
  CV_CLASS(IAudioStreamOGG, IAudioStream)
  CV_TYPE_NAME("IAudioStreamOGG")
  CV_MASTER(IAudioStreamOGG)

 public:
  // Above this many PCM bytes the sound is streamed.
  static constexpr uint32_t STREAM_ABOVE = 0x100000;

  IAudioStreamOGG();
  ~IAudioStreamOGG() override;

  const char* GetClassName() const override { return "IAudioStreamOGG"; }
  const char* GetFileFilter() const override { return "OGG files(*.ogg)|*.ogg"; }
  bool CanLoad(const char* name) const override;
  bool Load(const char* path) override;
  uint32_t Read(uint32_t bytes, void* buffer) override;
  int32_t Seek(int64_t position) override;
  bool IsAtEnd() override;

  // Decodes from bytes already in memory (the file's content is copied).
  bool LoadMemory(const void* data, uint32_t size, const char* name);

 private:
  void CloseDecoder();
  bool OpenDecoder(const char* path);

  void* m_pDecoder = nullptr;  // OggVorbis_File
  File* m_pFile = nullptr;
  std::string m_sMemory;  // content of LoadMemory
  int64_t m_iMemoryPos = 0;
  // The decoder reported the end of its samples (cleared by Seek and Load).
  bool m_bAtEnd = false;
};

class IAudioStreamWAV : public IAudioStream {
  CV_CLASS(IAudioStreamWAV, IAudioStream)
  CV_TYPE_NAME("IAudioStreamWAV")
  CV_MASTER(IAudioStreamWAV)

 public:
  IAudioStreamWAV();
  ~IAudioStreamWAV() override;

  const char* GetClassName() const override { return "IAudioStreamWAV"; }
  const char* GetFileFilter() const override { return "WAV files(*.wav)|*.wav"; }
  bool CanLoad(const char* name) const override;
  bool Load(const char* path) override;

  // Reads a RIFF WAVE image: walks its chunks for "fmt " and "data". On a
  // refusal answers false with the reason in error and leaves no data.
  bool Parse(const uint8_t* bytes, uint32_t size, std::string* error);
};

}  // namespace Corvane
