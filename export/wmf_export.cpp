// The WMF exporter: the EMF exporter's picture, saved in the 16-bit format.
#include "export/vex_pictures.h"

#include "platform/io/file_stream.h"
#include "platform/render/emf_recorder.h"
#include "platform/render/metafile.h"
#include "platform/render/wmf_convert.h"

namespace glyphmill {

GLYPHMILL_DEFINE_CLASS(TVexExportToWMF, TVexExportToEMF)

TVexExportToWMF::TVexExportToWMF() = default;

TVexExportToWMF::~TVexExportToWMF() = default;

void TVexExportToWMF::stop_concurrent()
{
    // The recorder is told to stop handing its records over before they have nowhere to go.
    if (MetafileCanvas)
        MetafileCanvas->Listen(nullptr);
    m_concurrent.reset();
}

void TVexExportToWMF::BeginExport()
{
    stop_concurrent();
    TVexExportToEMF::BeginExport();
    m_fresh_canvas = true;
}

void TVexExportToWMF::ExportGraphic(const TMetafile& Graphic)
{
    // The 16-bit records are made from the recording while it is recorded, from its
    // first record on: only a canvas that has drawn nothing yet is followed.
    // The EMF's chunks are written into the output's own temporary file meanwhile.
    if (m_fresh_canvas && !m_concurrent && MetafileCanvas)
        m_concurrent = std::make_unique<ConcurrentWmfConversion>(*MetafileCanvas,
            SaveMetafile && !TargetFileName.empty() ? TSpoolFile::IntoOutput(TargetFileName) : nullptr);
    m_fresh_canvas = false;
    try {
        TVexExportToEMF::ExportGraphic(Graphic);
    } catch (...) {
        stop_concurrent(); // with the temporary file
        throw;
    }
}

void TVexExportToWMF::EndExport()
{
    stop_concurrent();
    TVexExportToEMF::EndExport();
}

void TVexExportToWMF::NewPage(std::int32_t PageIndex, std::int32_t PageFlag)
{
    TVexExportToEMF::NewPage(PageIndex, PageFlag);
    // The output metafile is saved as a placeable WMF.
    if (OutputMetafile)
        OutputMetafile->SetEnhanced(false);
}

void TVexExportToWMF::SaveToFile(const std::string& FileName)
{
    if (!m_concurrent || !MetafileCanvas || !OutputMetafile || !SaveMetafile || OutputMetafile->Enhanced()) {
        stop_concurrent();
        TVexExportToEMF::SaveToFile(FileName);
        m_fresh_canvas = MetafileCanvas != nullptr;
        return;
    }
    // As the EMF exporter saves, with the 16-bit records made already when they match
    // what the finished recording's conversion would make.
    TVexExport::SaveToFile(FileName);
    try {
        MetafileCanvas->Close();
    } catch (...) {
        stop_concurrent(); // with the temporary file
        throw;
    }
    MetafileCanvas.reset();
    const std::unique_ptr<ConcurrentWmfConversion> concurrent = std::move(m_concurrent);
    // The size the conversion foresaw is checked against the finished recording's.
    if (concurrent->Ready(*OutputMetafile)) {
        if (auto output = FileName == TargetFileName ? concurrent->WriteInPlace(*OutputMetafile) : nullptr) {
            output->Commit();
        } else {
            TFileStream stream(FileName, TFileStream::Mode::Create);
            concurrent->Write(*OutputMetafile, stream);
            stream.Close();
        }
    } else {
        OutputMetafile->SaveToFile(FileName);
    }
    MetafileCanvas = std::make_unique<EmfRecorder>(*OutputMetafile);
    m_fresh_canvas = true;
}

} // namespace glyphmill
