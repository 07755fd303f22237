// The recognizer object: its configuration, and loading a model on the device it resolves to,
// with the GPU-to-CPU fallback.
#include "transcriber.h"

#include "console.h"
#include "crash_log.h"
#include "engine_log_line.h"
#include "model_file_loader.h"
#include "processor_cores.h"
#include "whisper_file.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ggml-backend.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <whisper.h>

#include "engine_errors.h"

namespace talvoro {

Transcriber::Transcriber(QString model_name, QString device, QString compute_type, std::optional<QString> download_root)
    : _model_name(std::move(model_name)), _device_pref(std::move(device)), _compute_pref(std::move(compute_type)),
      _download_root(std::move(download_root))
{
    _remember_preferences(_device_pref, _compute_pref);
}

void Transcriber::configure(const QString& model, const QString& device, const QString& compute_type)
{
    std::lock_guard lock(_lock);
    const bool changed = model != _model_name || device != _device_pref || compute_type != _compute_pref;
    _model_name = model;
    _device_pref = device;
    _compute_pref = compute_type;
    _remember_preferences(device, compute_type);
    if (changed)
        _set_active(nullptr);
}

void Transcriber::unload()
{
    std::lock_guard lock(_lock);
    _set_active(nullptr);
}

void Transcriber::_set_active(std::shared_ptr<LoadedModel> model)
{
    {
        std::lock_guard active(_active_lock);
        _active_device = model ? std::optional<QString>(model->device) : std::nullopt;
        _active_compute = model ? std::optional<QString>(model->compute) : std::nullopt;
    }
    _model = std::move(model);
}

std::optional<QString> Transcriber::active_device() const
{
    std::lock_guard active(_active_lock);
    return _active_device;
}

std::optional<QString> Transcriber::active_compute() const
{
    std::lock_guard active(_active_lock);
    return _active_compute;
}

QString Transcriber::model_name() const
{
    std::lock_guard lock(_lock);
    return _model_name;
}

std::shared_ptr<LoadedModel> Transcriber::model() const
{
    std::lock_guard lock(_lock);
    return _model;
}

bool Transcriber::is_loaded() const
{
    std::lock_guard lock(_lock);
    return static_cast<bool>(_model);
}

std::shared_ptr<LoadedModel> Transcriber::_load_on(const QString& device, const QString& compute,
                                                   const QString& file) const
{
    whisper_context_params cp = whisper_context_default_params();
    if (device == QLatin1String("cpu")) {
        cp.use_gpu = false;
    } else if (device == QLatin1String("cuda")) {
        // Without a CUDA device the engine would silently run on the CPU; say so instead.
        if (!cuda_available())
            _fail(QStringLiteral("no CUDA device is available"));
        cp.use_gpu = true;
        cp.gpu_device = 0;
    } else {
        _fail(QStringLiteral("unsupported device '%1'").arg(device));
    }
    check_whisper_file(file);
    _forget_engine_error();
    auto model = std::make_shared<LoadedModel>();
    try {
        ModelFileLoader model_file(file);
        if (whisper_model_loader* loader = model_file.open())
            model->ctx = whisper_init_with_params_no_state(loader, cp);
    } catch (const std::exception& e) {
        _fail(QStringLiteral("cannot load the model '%1': %2").arg(file, QString::fromUtf8(e.what())));
    }
    if (!model->ctx)
        _fail(_engine_error(QStringLiteral("cannot load the model '%1'").arg(file)) + QLatin1String(REPAIR_HINT));
    model->path = file;
    model->device = device;
    model->compute = is_int8(compute) ? file_precision(file) : QStringLiteral("float16");
    return model;
}

std::shared_ptr<LoadedModel> Transcriber::_load_on_or_plain(const QString& device, const QString& compute,
                                                            const QString& file) const
{
    try {
        return _load_on(device, compute, file);
    } catch (const std::exception& e) {
        // An 8-bit file made here that the engine refuses: the plain file it was made from still
        // serves. A GPU that fails falls back to the CPU in load() instead.
        if (device != QLatin1String("cpu") || !is_int8(compute))
            throw;
        const std::optional<QString> plain = cached_model_file(_model_name, QStringLiteral("float16"), _download_root);
        if (!plain || *plain == file)
            throw;
        console_line("transcriber", QStringLiteral("%1; loading '%2' instead.").arg(QString::fromUtf8(e.what()), *plain));
        return _load_on(device, QStringLiteral("float16"), *plain);
    }
}

void Transcriber::load()
{
    quiet_engine_logs();
    std::lock_guard lock(_lock);
    if (_model)
        return;
    const auto [device, compute] = _resolve(_device_pref, _compute_pref);
    check_compute(compute);
    std::optional<QString> file;
    std::shared_ptr<LoadedModel> model;
    try {
        if (device == QLatin1String("cuda") && !cuda_available())
            _fail(QStringLiteral("no CUDA device is available"));
        file = fetch_model_file(_model_name, compute, _download_root);
        model = _load_on_or_plain(device, compute, *file);
    } catch (const std::exception& e) {
        if (device == QLatin1String("cpu"))
            throw;
        console_line("transcriber", QStringLiteral("GPU load failed (%1); falling back to CPU.").arg(QString::fromUtf8(e.what())));
        // The 8-bit file when it is cached, else the file already fetched, else fetch the 8-bit one.
        std::optional<QString> cpu_file = cached_model_file(_model_name, QStringLiteral("int8"), _download_root);
        if (!cpu_file)
            cpu_file = file ? file : cached_model_file(_model_name, compute, _download_root);
        if (!cpu_file)
            cpu_file = fetch_model_file(_model_name, QStringLiteral("int8"), _download_root);
        model = _load_on(QStringLiteral("cpu"), QStringLiteral("int8"), *cpu_file);
    }
    // The voice-activity model comes with the speech model. Without it only the filter cannot
    // run, so its absence fails the transcriptions that ask for the filter, not the load.
    try {
        model->vad_path = cached_vad_file(_download_root);
        if (!model->vad_path)
            model->vad_path = fetch_vad_file(_download_root);
    } catch (const std::exception&) {
        model->vad_path.reset();
    }
    model->prepare_state();
    _set_active(std::move(model));
}

}  // namespace talvoro
