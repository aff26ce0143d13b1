/*
 * Reads the player's movie into MovieFacts, names the save filter for each movie kind, and tells
 * whether a write target would reach any file of a movie's set.
 */
#include "movieplaycontrol/export/movie_facts.h"

#include "avitools/file_set.h"
#include "movieplaycontrol/player/qlplayer.h"
#include "platform/com/bstr.h"
#include "platform/kernel/files.h"

namespace ql::exportui {

MovieFacts movieFacts(const qlPlayer& player)
{
    MovieFacts facts;
    const ComPtr<_qlMovie> movie = player.Movie();
    Bstr name;
    // With no movie, or a failed name lookup, the default facts come back with open false.
    if (!movie || FAILED(movie->get_Filename(name.put())))
        return facts;
    facts.movie = movie;
    facts.fileName = name.utf8();
    // open needs a non-empty name, although movie and fileName are already set.
    facts.open = !facts.fileName.empty();
    movie->get_MovieType(&facts.type);
    ComPtr<_qlVideo> video;
    int32_t count = 0;
    if (SUCCEEDED(movie->get_InternalVideo(video.put())) && video && SUCCEEDED(video->get_StreamCount(&count)))
        facts.videoStreams = count;
    ComPtr<_qlAudio> audio;
    // Reset so a failed audio lookup cannot leave the video's stream count in audioChannels.
    count = 0;
    if (SUCCEEDED(movie->get_InternalAudio(audio.put())) && audio && SUCCEEDED(audio->get_ChannelCount(&count)))
        facts.audioChannels = count;
    ComPtr<_qlMVFile> mv;
    double rate = 0;
    if (SUCCEEDED(movie->get_InternalMVFile(mv.put())) && mv && SUCCEEDED(mv->get_SampleRate(&rate)))
        facts.sampleRate = rate;
    return facts;
}

const char* movieFilter(qlMovieType type)
{
    switch (type) {
    case qlMovieType::MV:
        return "MV ファイル (*.mv)|*.mv";
    case qlMovieType::AVI:
        return "AVI ファイル (*.avi)|*.avi";
    case qlMovieType::qlVideo:
        return "qlVideo ファイル (*.qlvideo)|*.qlvideo";
    case qlMovieType::CM8:
        return "CM8 ファイル (*.cm8)|*.cm8";
    case qlMovieType::Unknown:
        break;
    }
    return "";
}

bool namesFileOfMovie(const std::string& target, const std::string& moviePath, Writer writer)
{
    WriteTarget reached;
    // A target that cannot be looked up counts as reaching a movie file.
    if (FAILED(writeTargetOf(target, writer, reached)))
        return true;
    std::vector<std::string> files{moviePath};
    avitools::cMovieFileSet set(moviePath);
    set.TakeListing();
    // If collecting the set fails, only the movie path itself is checked.
    if (set.Collect()) {
        for (std::string& file : set.DeleteFiles())
            files.push_back(std::move(file));
    }
    return writeReaches(reached, files);
}

} // namespace ql::exportui
