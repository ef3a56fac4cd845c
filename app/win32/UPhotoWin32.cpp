/*
 * Finds an image embedded in the running program, passes its bytes through a WIC stream, decoder
 * and format converter, and copies the pixels into a new DIB section. Each step needs the object
 * made before it, so the first failure ends the chain and returns nullptr.
 */
#include "UPhotoWin32.h"

#include <wincodec.h>

namespace {

// A COM interface released at the end of its scope.
template <typename T> class TCom {
  public:
    TCom() = default;
    ~TCom() {
        if (FObject)
            FObject->Release();
    }
    // A copy would release the same reference twice.
    TCom(const TCom&) = delete;
    TCom& operator=(const TCom&) = delete;
    // Overwrites the pointer without releasing an earlier one, so pass it only while the holder is
    // empty.
    T** Out() { return &FObject; }
    T* operator->() const { return FObject; }
    T* Get() const { return FObject; }

  private:
    T* FObject = nullptr;
};

} // namespace

HBITMAP LoadModulePhoto() {
    const HMODULE program = GetModuleHandleW(nullptr);
    const HRSRC found = FindResourceW(program, L"MODULE_JPG", MAKEINTRESOURCEW(10)); // RT_RCDATA
    const HGLOBAL resource = found ? LoadResource(program, found) : nullptr;
    // The stream reads these bytes in place; they stay mapped while the program is loaded and need
    // no freeing.
    auto* bytes = static_cast<BYTE*>(resource ? LockResource(resource) : nullptr);
    if (!bytes)
        return nullptr;
    TCom<IWICImagingFactory> factory;
    TCom<IWICStream> stream;
    TCom<IWICBitmapDecoder> decoder;
    TCom<IWICBitmapFrameDecode> frame;
    TCom<IWICFormatConverter> converter;
    UINT width = 0, height = 0;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(factory.Out()))) ||
        FAILED(factory->CreateStream(stream.Out())) ||
        FAILED(stream->InitializeFromMemory(bytes, SizeofResource(program, found))) ||
        FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr,
                                                WICDecodeMetadataCacheOnDemand, decoder.Out())) ||
        FAILED(decoder->GetFrame(0, frame.Out())) ||
        FAILED(factory->CreateFormatConverter(converter.Out())) ||
        FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGR,
                                     WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom)) ||
        FAILED(converter->GetSize(&width, &height)))
        return nullptr;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    info.bmiHeader.biHeight = -static_cast<LONG>(height); // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    const HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (!bitmap)
        return nullptr;
    // Four bytes a pixel keep rows on the DWORD boundary a DIB requires, without padding: 101
    // pixels give 404 bytes, and 50 such rows 20200.
    const UINT stride = width * 4;
    if (FAILED(
            converter->CopyPixels(nullptr, stride, stride * height, static_cast<BYTE*>(pixels)))) {
        // No holder owns the bitmap, so this failure path must delete it.
        DeleteObject(bitmap);
        return nullptr;
    }
    return bitmap;
}
