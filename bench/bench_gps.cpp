// A GPS download as large as the web service's answer limit admits, 50,000 fixes, read and stored
// in a fresh fix store. The floor writes the bytes of the store the download leaves, in one file
// write: what any store of those fixes has to pay at least. The ratio stays small and flat; a
// store written once per fix grows with the square of the fixes.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/geo/gpslocation.h"
#include "tests/support/testpositionsource.h"

namespace
{

constexpr int fixes = 50000;

QByteArray answer()
{
	return gps_download_answer(fixes, 1564639509);
}

QString storeFile()
{
	return QSettings(QSettings::NativeFormat, QSettings::UserScope, "org.tolvenmarkdivelog",
			 "tolvenmarklocation")
	    .fileName();
}

void clearStore()
{
	QSettings s(QSettings::NativeFormat, QSettings::UserScope, "org.tolvenmarkdivelog",
		    "tolvenmarklocation");
	s.clear();
	s.sync();
}

void BM_GpsDownloadStore(benchmark::State &state)
{
	const QByteArray body = answer();
	for (auto _ : state) {
		state.PauseTiming();
		clearStore();
		GpsLocation gps(nullptr, nullptr);
		state.ResumeTiming();
		const QString result = gps.storeDownload(body);
		if (gps.getGpsNum() != fixes)
			state.SkipWithError(result.toUtf8().constData());
	}
}

void BM_GpsStoreFloor(benchmark::State &state)
{
	const QByteArray body = answer();
	clearStore();
	{
		GpsLocation gps(nullptr, nullptr);
		gps.storeDownload(body);
	}
	QFile stored(storeFile());
	stored.open(QIODevice::ReadOnly);
	const QByteArray bytes = stored.readAll();
	const QString copy = storeFile() + ".floor";
	for (auto _ : state) {
		QSaveFile f(copy);
		f.open(QIODevice::WriteOnly);
		f.write(bytes);
		f.commit();
	}
	QFile::remove(copy);
}

BENCHMARK(BM_GpsDownloadStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GpsStoreFloor)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
	// a store of its own, not the diver's
	QTemporaryDir home;
	qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
	QStandardPaths::setTestModeEnabled(true);
	QCoreApplication app(argc, argv);
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	return 0;
}
