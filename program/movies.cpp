/*
 * Keeps a doubly linked list of open movie streams in one shared MovState and drives every stream
 * through the function table g_MovStreamLink. Script calls arrive through MOV_SysCall, which
 * answers either at once or later through the waiting caller stored on each movie.
 * MOV_CheckFinished runs each frame: it renders each playing movie into its connected texture and
 * answers that caller when playback ends or fails. Voice timing is read from per-language XML
 * files into nested maps keyed by language, page and line. The save section writes the movie list
 * and the loaded voice languages as big-endian words, and MOV_LoadGame reads them back in the same
 * order.
 */
#include "program/movies.h"

#include <cstdlib>
#include <cstring>

#include "base/ebm.h"
#include "base/file.h"
#include "base/general.h"
#include "base/log.h"
#include "base/markup.h"
#include "base/memory.h"
#include "base/strings.h"
#include "base/texanim.h"
#include "base/texcache.h"
#include "program/gamesound.h"
#include "base/standin_calls.h"
#include "script/builtins_args.h"
#include "script/lookup.h"
#include "script/modules.h"
#include "script/tasks.h"
#include "system/window.h"

// Stays 0 when no script context existed at MOV_Init; P_SetLocationState checks it before freeing
// movies and voices.
int32_t g_MovieModule = 0;
// Created by the first MOV_Init or MOV_ReInit and deleted by MOV_Exit; holds the movie list, the
// movie table and the voice maps.
MovState* g_MovState = nullptr;
// Every stream operation goes through these function pointers; the entries fill MovStreamLink's
// members in declaration order, so this order must match the struct.
MovStreamLink g_MovStreamLink = {S_OpenMovie,           S_FreeMovie,        S_MovieStatePlay,   S_MovieStateStop,
                                 S_SetCurrentMovieTime, S_MovieSetStopTime, S_MovieGetPosition, S_RenderMovieFrame,
                                 S_MovieSetVolume,      S_MovieSetRate};

namespace {

constexpr uint32_t kMem = Int_MemTag(MOVIE_MEM_TAG);
constexpr uint32_t kDebug = 0x800;

// The position of each name matches the case number in MOV_SysCall: 0 is MOV_LoadMovie and 13 is
// MOV_GetVoiceStream. The null entry ends the list.
const char* const s_names[] = {
    "MOV_LoadMovie",     "MOV_PlayMovie",      "MOV_FreeMovie",      "MOV_StopMovie",      "MOV_ConnectMovieToTexture",
    "MOV_PlayMovieFrom", "MOV_PlayMovieVoice", "MOV_SetRateMovie",   "MOV_SetVolumeMovie", "MOV_LoadVoiceInfo",
    "MOV_FreeVoiceInfo", "MOV_GetVoiceStart",  "MOV_GetVoiceLength", "MOV_GetVoiceStream", nullptr};

// True only after MOV_Init or MOV_ReInit produced a movie table; opening streams, saving movies
// and every script call past the range check depend on it.
bool HasTable() { return g_MovState && g_MovState->table; }
// Valid voice languages run from 0 to MOV_LANGUAGES - 1.
bool LanguageInRange(int32_t language) { return language >= 0 && language < MOV_LANGUAGES; }

// Module 0 means nobody waits, as with the texture hooks, so no reply is sent; for script calls
// the handle is the calling task's id.
void Reply(int32_t module, int32_t handle, int32_t value) {
    if (module) SE_CallerReturnInt(module, value, static_cast<uint32_t>(handle));
}

// The movie's waiting caller told its answer, once: afterwards nobody waits.
void AnswerWaiting(MovMovie* m, int32_t value) {
    int32_t module = m->module, handle = m->handle;
    // Cleared before replying, so a second call sends nothing. This happens when MOV_FreeMovie
    // runs after MOV_CheckFinished has already answered.
    m->module = m->handle = 0;
    Reply(module, handle, value);
}

// A dummy standing in for a missing picture is shared by every texture that
// misses one: no movie plays into it.
EBM* TextureBitmap(int32_t texture) {
    // Texture indexes cover the numbered textures followed by the named ones, so the valid range
    // is 0 to their combined count minus 1.
    if (!TC_TextureTable || texture < 0 || texture >= g_TCNumberedCount + g_TCNamedCount) return nullptr;
    EBM* b = TC_TextureTable[texture].bitmap;
    return b && !(b->flags & EBM_DUMMY) ? b : nullptr;
}

// The sound state's language wins, then the system's language id; 44 is returned when neither
// record exists.
int32_t CurrentLanguage() {
    if (g_SfxState) return g_SfxState->language;
    return g_SystemState ? g_SystemState->languageId : 44;
}

// When the movie sits at an end of the list, the list's head or tail moves to its neighbour; the
// movie's own links are cleared last.
void Unlink(MovMovie* m) {
    if (m->prev) m->prev->next = m->next;
    else g_MovState->first = m->next;
    if (m->next) m->next->prev = m->prev;
    else g_MovState->last = m->prev;
    m->next = m->prev = nullptr;
}

// The texture hook of the base layer: movies played into textures.
int HookIsLoaded(int movie) { return MOV_FindMovie(movie) ? 1 : 0; }
int HookOpen(int movie) { return MOV_OpenMovieStream(movie) ? 1 : 0; }
int HookConnect(int movie, int texture) { return MOV_ConnectMovieToTexture(movie, texture); }
int HookDisconnect(int movie, int texture) { return MOV_DisconnectMovieFromTexture(movie, texture); }
// The six numbers are the from and to minutes, seconds and milliseconds. Module 0 keeps any reply
// from being sent, and looping is off.
void HookPlay(int movie, int a, int b, int c, int d, int e, int f) {
    MOV_PlayMovieFrom(0, 0, movie, a, b, c, d, e, f, 0);
}
void HookStop(int movie) { MOV_StopMovie(0, 0, movie); }
// Returns the raw flag word, so the caller can test MOV_PLAYING or MOV_CONNECTED; an unknown movie
// gives 0.
uint32_t HookState(int movie) {
    MovMovie* m = MOV_FindMovie(movie);
    return m ? m->flags : 0;
}

}  // namespace

// ---------------------------------------------------------------- start and end

MovieTable* MOV_Init() {
    StandIn_Record("MOV_Init");
    // A repeated init keeps the existing state and only replaces the movie table.
    if (!g_MovState) g_MovState = new MovState{};
    MovieTable* table = S_InitMovies();
    g_MovState->table = table;
    // The script calls are registered only when a script context exists; otherwise g_MovieModule
    // keeps its earlier value.
    if (g_SEContext)
        g_MovieModule = SB_RegisterEngineModule(g_SEContext, MOV_SysCall, s_names, nullptr, nullptr, nullptr);
    g_MovState->moduleNumber = g_MovieModule;
    S_WindowLinks.stopPlayingMovies = MOV_StopPlayingMovies;
    // Lets the texture cache ask for, open, connect, play and stop movies directly, with no script
    // caller to answer.
    g_TCMovieCalls = {HookIsLoaded, HookOpen, HookConnect, HookDisconnect, HookPlay, HookStop, HookState};
    return table;
}

// Replaces only the table; the movie list, the voice maps and the registrations stay as they are.
MovieTable* MOV_ReInit() {
    if (!g_MovState) g_MovState = new MovState{};
    g_MovState->table = S_InitMovies();
    return g_MovState->table;
}

void MOV_Exit() {
    StandIn_Record("MOV_Exit");
    if (g_MovState) {
        while (g_MovState->first) MOV_FreeMovie(g_MovState->first);
        delete g_MovState;
        g_MovState = nullptr;
    }
    S_FreeMovies();
    // Each link is cleared only if it still points here, so a handler that other code installed
    // later is kept.
    if (S_WindowLinks.stopPlayingMovies == MOV_StopPlayingMovies) S_WindowLinks.stopPlayingMovies = nullptr;
    if (g_TCMovieCalls.isLoaded == HookIsLoaded) g_TCMovieCalls = {};
}

// Each pass frees the current head, which Unlink replaces with the next movie, so the loop ends
// when the list is empty.
void MOV_FreeAllMovies() {
    StandIn_Record("MOV_FreeAllMovies");
    while (g_MovState && g_MovState->first) MOV_FreeMovie(g_MovState->first);
}

void MOV_FreeVoices() {
    StandIn_Record("MOV_FreeVoices");
    if (!g_MovState) return;
    // The counts serve only the debug line; both maps are cleared afterwards.
    int pages = 0, voices = 0;
    for (auto& [language, table] : g_MovState->languages)
        for (auto& [page, p] : table) {
            ++pages;
            voices += static_cast<int>(p.lines.size());
        }
    g_MovState->languages.clear();
    // With the file list cleared, a later MOV_SaveGame records no voice languages.
    g_MovState->voiceFiles.clear();
    Qel_DPrintf(kDebug, "MOV_FreeVoices() %d pages with total %d voices entries freed.\n", pages, voices);
}

// ---------------------------------------------------------------- movies

MovMovie* MOV_FindMovie(int32_t id) {
    // Linear search from the head; returns the first movie with the id.
    if (!g_MovState) return nullptr;
    for (MovMovie* m = g_MovState->first; m; m = m->next)
        if (m->id == id) return m;
    return nullptr;
}

MovMovie* MOV_OpenMovieStream(int32_t id, uint32_t flags) {
    if (!HasTable()) return nullptr;
    // The record is allocated before the stream opens and is freed again if opening fails.
    auto* m = Int_AllocRecord<MovMovie>(kMem);
    if (!m) return nullptr;
    // With flags 0, ids 1 and 3, and id 2, start out connected to fixed textures. Their bitmap is
    // looked up at the end, once the stream is open.
    if (flags == 0 && (id == 1 || id == 3)) {
        m->flags |= MOV_CONNECTED;
        m->textureId = 66;
    } else if (flags == 0 && id == 2) {
        m->flags |= MOV_CONNECTED;
        m->textureId = 61;
    }
    m->stream.number = static_cast<uint32_t>(id);
    m->stream.record = g_MovStreamLink.open(static_cast<uint32_t>(id), flags);
    if (!m->stream.record) {
        Qel_ErrPrintf("Error opening movie stream: %d\n", id);
        Int_FreeRecord(m, kMem);
        return nullptr;
    }
    // The stream record's flags, which may include MOV_VOICE or MOV_SOUNDTRACK, are merged in, but
    // a new movie never starts as playing.
    m->flags |= m->stream.record->flags;
    m->flags &= ~MOV_PLAYING;
    m->id = id;
    // Appended at the tail, so the list keeps opening order; MOV_SaveGame writes the movies in
    // this order.
    m->prev = g_MovState->last;
    if (m->prev) m->prev->next = m;
    else g_MovState->first = m;
    g_MovState->last = m;
    // A voice movie takes the voice volume even when it is also a soundtrack; a soundtrack alone
    // takes modVolume.
    if (g_SystemState && (m->flags & (MOV_VOICE | MOV_SOUNDTRACK)))
        g_MovStreamLink.setVolume(
            static_cast<uint32_t>((m->flags & MOV_VOICE) ? g_SystemState->voiceVolume : g_SystemState->modVolume),
            &m->stream);
    if (m->flags & MOV_CONNECTED) m->bitmap = TextureBitmap(m->textureId);
    return m;
}

void MOV_FreeMovie(MovMovie* m) {
    if (!m || !g_MovState) return;
    Unlink(m);
    // A script waiting on this movie is answered 1 before the stream goes, rather than being left
    // waiting.
    AnswerWaiting(m, 1);
    if (m->stream.record) g_MovStreamLink.free(m->stream.record);
    Int_FreeRecord(m, kMem);
}

int MOV_LoadMovie(int32_t module, int32_t handle, int32_t id, uint32_t flags) {
    Qel_DPrintf(kDebug, "loading movie %d, %08x, reply = %d (eng=%d / call=%d)\n", id, flags, handle, module, 0);
    // An id that is already open counts as loaded and keeps its flags, so a second load with other
    // flags changes nothing.
    if (!MOV_FindMovie(id) && !MOV_OpenMovieStream(id, flags)) {
        Qel_ErrPrintf("Failed loading movie %d\n", id);
        Reply(module, handle, 0);
        return 0;
    }
    Qel_DPrintf(kDebug, "movloadmovie success: reply=%d (%d / %d)\n", handle, module, 0);
    // Both paths reply as well as return, because a script caller waits for the reply.
    Reply(module, handle, 1);
    return 1;
}

namespace {

// Seeks, sets the stop time and runs; on failure the movie is freed and the
// caller answered 0. On success the new caller takes over from the old one.
int StartRange(MovMovie* m, int32_t module, int32_t handle, int32_t from, int32_t to, int loop, const char* failText) {
    // Seek, stop time and play run in this order and stop at the first failure. A to of 0 or less
    // leaves the stream's stop time untouched.
    int ok = g_MovStreamLink.seek(&m->stream, from);
    if (ok && to > 0) g_MovStreamLink.setStopTime(&m->stream, to);
    if (ok) ok = g_MovStreamLink.play(&m->stream);
    if (!ok) {
        Qel_ErrPrintf(failText, m->id);
        MOV_FreeMovie(m);
        Reply(module, handle, 0);
        return 0;
    }
    // start and end are kept so MOV_CheckFinished can restart a looping movie over the same range.
    m->start = from;
    m->end = to;
    m->flags |= MOV_PLAYING;
    if (loop) m->flags |= MOV_LOOP;
    else m->flags &= ~MOV_LOOP;
    // The earlier caller is answered 1 before it is replaced, so it does not wait on a play it no
    // longer owns.
    if (m->module) {
        Qel_DPrintf(kDebug, "MOV_PlayMovieFrom(%d) found old movie with same id, replying to story.\n", m->id);
        AnswerWaiting(m, 1);
    }
    m->module = module;
    m->handle = handle;
    return 1;
}

// The movie, opened with default flags when it is not loaded.
MovMovie* FindOrOpen(int32_t id, bool voice) {
    MovMovie* m = MOV_FindMovie(id);
    if (!m) {
        if (voice) Qel_DPrintf(0, "Movie automatically loaded with default flags!\n");
        else Qel_DPrintf(0, "MOV_PlayMovieFrom(%d) Movie automatically loaded with default flags!\n", id);
        // A movie opened here gets flags 0, which for ids 1 to 3 also connects a fixed texture.
        MOV_OpenMovieStream(id, 0);
        m = MOV_FindMovie(id);
    }
    return m;
}

}  // namespace

int MOV_PlayMovieFrom(int32_t module, int32_t handle, int32_t id, int fromMin, int fromSec, int fromMs, int toMin,
                      int toSec, int toMs, int loop) {
    Qel_DPrintf(kDebug, "play movie %d\n", id);
    MovMovie* m = FindOrOpen(id, false);
    if (!m) {
        Qel_ErrPrintf("Failed loading movie %d\n", id);
        Reply(module, handle, 0);
        return 0;
    }
    // Times fold into milliseconds: 1 min 30 s 250 ms gives (60 + 30) * 1000 + 250 = 90250.
    int32_t from = (fromMin * 60 + fromSec) * 1000 + fromMs;
    // MOV_PlayMovie passes -1 for all three parts, giving (-60 - 1) * 1000 - 1 = -61001.
    // StartRange treats that as no stop time.
    int32_t to = (toMin * 60 + toSec) * 1000 + toMs;
    Qel_DPrintf(kDebug, "started playing movie %d from %d:%02d.%03d to %d:%02d.%03d\n", id, fromMin, fromSec, fromMs,
                toMin, toSec, toMs);
    Qel_DPrintf(kDebug, "Qel_MovieStatePlayFrom(%d, %d-%d, %d)\n", id, from, to, loop);
    return StartRange(m, module, handle, from, to, loop, "MOV_PlayMovieFrom(%d) Qel_MovieStatePlayFrom failed!\n");
}

int MOV_PlayMovieVoice(int32_t module, int32_t handle, int32_t id, int32_t language, int32_t page, int32_t voiceId) {
    MOV_GetVoiceStream(language, page);
    int32_t start = MOV_GetVoiceStart(language, page, voiceId);
    int32_t length = MOV_GetVoiceLength(language, page, voiceId);
    // A start of 5000 with a length of 1200 plays to 6200. An unknown length gives -1, so no stop
    // time is set and the movie plays past the line.
    int32_t end = start < 0 || length < 0 ? -1 : start + length;
    // Only a missing start fails the call; the language's voice file must be loaded with
    // MOV_LoadVoices first.
    if (start < 0) {
        Qel_ErrPrintf("Failed loading move voice %d %d %d\n", language, page, voiceId);
        Reply(module, handle, 0);
        return 0;
    }
    Qel_DPrintf(kDebug, "MOV_PlayMovieVoice(%d,%d-%d-%d)\n", id, language, page, voiceId);
    MovMovie* m = FindOrOpen(id, true);
    if (!m) {
        Qel_ErrPrintf("Failed loading movie %d\n", id);
        Reply(module, handle, 0);
        return 0;
    }
    // The voice line is kept on the movie so MOV_SaveGame writes it.
    m->voiceLanguage = language;
    m->voicePage = page;
    m->voiceId = voiceId;
    Qel_DPrintf(kDebug, "started playing movie %d from %d to %d\n", id, start, end);
    return StartRange(m, module, handle, start, end, 0, "Qel_MovieStatePlayFrom failed:%d\n");
}

int MOV_StopMovie(int32_t module, int32_t handle, int32_t id) {
    MovMovie* m = MOV_FindMovie(id);
    if (!m) {
        Qel_ErrPrintf("Failed stoping movie %d\n", id);
        Reply(module, handle, 0);
        return 0;
    }
    g_MovStreamLink.stop(&m->stream);
    m->flags &= ~MOV_PLAYING;
    // The movie's previous waiter is answered 1, then this caller is answered 1; an unknown id
    // answers 0.
    AnswerWaiting(m, 1);
    Reply(module, handle, 1);
    return 1;
}

// Serves as the window layer's stop hook and as the pause step's stop. Only playing movies are
// touched, and their waiters are answered 1 as if the movie had finished.
void MOV_StopPlayingMovies() {
    StandIn_Record("MOV_StopPlayingMovies");
    if (!g_MovState) return;
    for (MovMovie* m = g_MovState->first; m; m = m->next) {
        if (!(m->flags & MOV_PLAYING)) continue;
        g_MovStreamLink.stop(&m->stream);
        m->flags &= ~MOV_PLAYING;
        AnswerWaiting(m, 1);
    }
}

// Works on any loaded movie and replaces an earlier connection. The bitmap is null when the
// texture is out of range or only a dummy, and MOV_CheckFinished then passes null to render.
int MOV_ConnectMovieToTexture(int32_t id, int32_t texture) {
    MovMovie* m = MOV_FindMovie(id);
    if (!m) {
        Qel_ErrPrintf("Failed connecting movie to texture%d\n", texture);
        return 0;
    }
    m->flags |= MOV_CONNECTED;
    m->textureId = texture;
    m->bitmap = TextureBitmap(texture);
    Qel_DPrintf(kDebug, "Connected texture %d to movie %d\n", texture, id);
    return 1;
}

int MOV_DisconnectMovieFromTexture(int32_t id, int32_t texture) {
    MovMovie* m = MOV_FindMovie(id);
    // Fails unless the movie is connected to exactly this texture, so disconnecting an old texture
    // leaves a newer connection in place.
    if (!m || !(m->flags & MOV_CONNECTED) || m->textureId != texture) return 0;
    m->flags &= ~MOV_CONNECTED;
    m->textureId = 0;
    m->bitmap = nullptr;
    return 1;
}

int MOV_IsPlaying(int32_t id) {
    MovMovie* m = MOV_FindMovie(id);
    return m && (m->flags & MOV_PLAYING) ? 1 : 0;
}

int MOV_IsConnectedTo(int32_t id, int32_t texture) {
    MovMovie* m = MOV_FindMovie(id);
    return m && (m->flags & MOV_CONNECTED) && m->textureId == texture ? 1 : 0;
}

// flagMask selects movies by flag bits; for example, MOV_VOICE applies a new voice volume to every
// voice movie.
void MOV_ApplyVolume(uint32_t flagMask, int32_t volume) {
    if (!g_MovState) return;
    for (MovMovie* m = g_MovState->first; m; m = m->next)
        if (m->flags & flagMask) g_MovStreamLink.setVolume(static_cast<uint32_t>(volume), &m->stream);
}

void MOV_CheckFinished() {
    StandIn_Record("MOV_CheckFinished");
    if (!g_MovState) return;
    for (MovMovie* m = g_MovState->first; m;) {
        // The next link is read first because the failure branch frees the current movie.
        MovMovie* next = m->next;
        if (m->flags & MOV_PLAYING) {
            // The connected texture's bitmap is looked up again each frame, so a picture replaced
            // in the texture table is picked up.
            if ((m->flags & MOV_CONNECTED) && TC_TextureTable && m->textureId >= 0 &&
                m->textureId < g_TCNumberedCount + g_TCNamedCount)
                m->bitmap = TextureBitmap(m->textureId);
            // A result of 1 keeps playing, 2 means the range ended, and any other value is treated
            // as failure.
            uint16_t r = g_MovStreamLink.render(&m->stream, m->bitmap);
            if (r == 1) {
                int32_t ms = 0;
                g_MovStreamLink.position(&m->stream, &ms);
            } else if (r == 2) {
                // A looping movie restarts over its stored range and keeps its waiter; only a
                // non-looping end answers the waiter.
                if (m->flags & MOV_LOOP) {
                    g_MovStreamLink.seek(&m->stream, m->start);
                    if (m->end > 0) g_MovStreamLink.setStopTime(&m->stream, m->end);
                    g_MovStreamLink.play(&m->stream);
                } else {
                    if (m->id) Qel_DPrintf(kDebug, "Finished playing movie: %d\n", m->id);
                    m->flags &= ~MOV_PLAYING;
                    AnswerWaiting(m, 1);
                }
            } else {
                if (m->id) Qel_ErrPrintf("FAILED playing movie: %d\n", m->id);
                m->flags &= ~MOV_PLAYING;
                // The waiter is answered here, so the answer inside MOV_FreeMovie finds no caller
                // and sends nothing.
                AnswerWaiting(m, 1);
                MOV_FreeMovie(m);
            }
        }
        m = next;
    }
}

// ---------------------------------------------------------------- voice timing

namespace {

// Linear search over the element's attributes; a node without an element, or a missing name, gives
// null.
const char* Attribute(const XmlNode* node, const char* name) {
    for (const XmlListItem* a = node->element ? node->element->attributes.head : nullptr; a; a = a->next)
        if (a->name && std::strcmp(a->name, name) == 0) return a->value;
    return nullptr;
}
// A missing attribute reads as 0, and strtol stops at the first non-digit, so "12ms" reads as 12.
int32_t IntAttribute(const XmlNode* node, const char* name) {
    const char* v = Attribute(node, name);
    return v ? static_cast<int32_t>(std::strtol(v, nullptr, 10)) : 0;
}
// Calls f for each direct child that is an element, in document order, skipping text and other
// node kinds.
template <typename F>
void ForElements(const XmlNode* node, F f) {
    for (const XmlNode* c = node->element ? node->element->children.head : nullptr; c; c = c->next)
        if (c->kind == XML_ELEMENT) f(c);
}

const VoiceEntry* FindLine(int32_t language, int32_t page, int32_t voiceId) {
    if (!g_MovState || !LanguageInRange(language)) return nullptr;
    auto l = g_MovState->languages.find(language);
    if (l == g_MovState->languages.end()) return nullptr;
    auto p = l->second.find(page);
    if (p == l->second.end()) return nullptr;
    // Lines are stored under their id plus 1, so voice 0 is key 1; MOV_LoadVoices adds the same 1
    // when storing.
    auto v = p->second.lines.find(voiceId + 1);
    return v == p->second.lines.end() ? nullptr : &v->second;
}

}  // namespace

int MOV_LoadVoices(int32_t language) {
    if (!g_MovState || !LanguageInRange(language)) return 0;
    // The template comes from the application record, else "mov\%s" is used; it receives the
    // file's base name.
    const char* tmpl = g_SystemState && g_SystemState->app && g_SystemState->app->movieTemplate
                           ? g_SystemState->app->movieTemplate
                           : "mov\\%s";
    char base[16];
    // The language is padded to five digits: language 7 gives "00007.xml", so the default path is
    // mov\00007.xml.
    std::snprintf(base, sizeof base, "%05d.xml", language);
    char* name = Qel_Format(nullptr, tmpl, base);
    void* text = name ? Qel_LoadFile(name) : nullptr;
    uint32_t size = text ? g_QelLastFileSize : 0;
    Qel_StrFree(name);
    if (!text) {
        Qel_ErrPrintf("MOV_LoadVoices(%d) can't open file\n", language);
        return 0;
    }
    XmlNode* tree = Qel_XmlParse(static_cast<const char*>(text), size);
    Int_FreeMem(text, size, 0);
    if (!tree) {
        Qel_ErrPrintf("MOV_LoadVoices(%d) XML parse error\n", language);
        return 0;
    }
    const XmlNode* top = nullptr;
    // Only the first top-level element is used, and only when its text is ROOT. Otherwise the tree
    // is freed, the file still counts as loaded and 1 is returned.
    ForElements(tree, [&](const XmlNode* n) {
        if (!top) top = n;
    });
    if (top && top->text && std::strcmp(top->text, "ROOT") == 0) {
        Qel_DPrintf(kDebug, "LoadVoices(%d)\n", language);
        ForElements(top, [&](const XmlNode* lang) {
            int32_t id = IntAttribute(lang, "id");
            Qel_DPrintf(kDebug, "MOV_LoadVoicesLanguage() language=%d\n", id);
            // The language stored comes from the file's id attribute, not from the requested
            // language, and it must be 1 or more and in range.
            if (id < 1 || !LanguageInRange(id)) return;
            auto& pages = g_MovState->languages[id];
            ForElements(lang, [&](const XmlNode* pageNode) {
                int32_t pageId = IntAttribute(pageNode, "id");
                Qel_DPrintf(kDebug, "LoadVoicesPage()  pageid=%d\n", pageId);
                // Pages and lines merge into what is already loaded; a repeated page or line id
                // overwrites the older entry.
                VoicePage& page = pages[pageId];
                page.stream = IntAttribute(pageNode, "stream");
                ForElements(pageNode, [&](const XmlNode* line) {
                    int32_t tid = IntAttribute(line, "id");
                    // s is the line's start and l its length, taken as written in the file.
                    VoiceEntry e{IntAttribute(line, "s"), IntAttribute(line, "l")};
                    Qel_DPrintf(kDebug, "LoadVoicesLanguage()   tid=%d s=%d l=%d\n", tid, e.start, e.length);
                    page.lines[tid + 1] = e;
                });
            });
        });
    }
    Qel_XmlFreeNode(tree);
    // The requested language is recorded once for MOV_SaveGame, even when the file held no ROOT
    // element.
    std::vector<int32_t>& files = g_MovState->voiceFiles;
    bool known = false;
    for (int32_t f : files) known = known || f == language;
    if (!known) files.push_back(language);
    return 1;
}

// -1 means the language, page or line is unknown; MOV_PlayMovieVoice treats that as failure.
int32_t MOV_GetVoiceStart(int32_t language, int32_t page, int32_t voiceId) {
    const VoiceEntry* e = FindLine(language, page, voiceId);
    if (!e) {
        Qel_DPrintf(0, "MOV_GetVoiceStart(%d,%d,%d) Can't find voice info\n", language, page, voiceId);
        return -1;
    }
    return e->start;
}

int32_t MOV_GetVoiceLength(int32_t language, int32_t page, int32_t voiceId) {
    const VoiceEntry* e = FindLine(language, page, voiceId);
    if (!e) {
        Qel_DPrintf(0, "MOV_GetVoiceLength(%d,%d,%d) Can't find voice info\n", language, page, voiceId);
        return -1;
    }
    return e->length;
}

// Needs only the page, not a line; returns -1 when the language or page is unknown.
int32_t MOV_GetVoiceStream(int32_t language, int32_t page) {
    if (g_MovState && LanguageInRange(language)) {
        auto l = g_MovState->languages.find(language);
        if (l != g_MovState->languages.end()) {
            auto p = l->second.find(page);
            if (p != l->second.end()) return p->second.stream;
        }
    }
    Qel_DPrintf(0, "MOV_GetVoiceStream(%d,%d) Can't find voice info\n", language, page);
    return -1;
}

// ---------------------------------------------------------------- save section

namespace {

// Writes big-endian whatever the machine's byte order: 0x01020304 becomes the bytes 01 02 03 04.
bool PutWord(QelFile* f, uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v)};
    return Qel_fwriteBlock(f, 4, 1, b) == 1;
}
// On a short read it returns false and leaves *v untouched.
bool GetWord(QelFile* f, uint32_t* v) {
    uint8_t b[4];
    if (Qel_fread(f, 1, 4, b) != 4) return false;
    *v =
        static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
    return true;
}
// Compares exactly four bytes with no terminator, so "MOVI" matches only its four letters.
bool GetTag(QelFile* f, const char* tag) {
    char b[4];
    return Qel_fread(f, 1, 4, b) == 4 && std::memcmp(b, tag, 4) == 0;
}

}  // namespace

// The section holds "MOVI", the movie count, ten words per movie in list order, the number of
// voice languages, those languages, and "/MOV"; MOV_LoadGame reads the same order.
int MOV_SaveGame(QelFile* file) {
    // Every write is checked: a section cut short must fail the save.
    bool ok = Qel_fwriteBlock(file, 1, 4, "MOVI") == 4;
    // Without a movie table the section is empty, so a machine without movies
    // still saves.
    uint32_t n = 0;
    if (HasTable())
        for (MovMovie* m = g_MovState->first; m; m = m->next) ++n;
    Qel_DPrintf(kDebug, "MOV_SaveGame() %d movies\n", static_cast<int>(n));
    ok = ok && PutWord(file, n);
    if (n)
        for (MovMovie* m = g_MovState->first; ok && m; m = m->next) {
            // Word order: id, handle, module, start, end, flags, texture, voice language, page,
            // voice id.
            const int32_t words[10] = {
                m->id,        m->handle,        m->module,    m->start,  m->end, static_cast<int32_t>(m->flags),
                m->textureId, m->voiceLanguage, m->voicePage, m->voiceId};
            for (int32_t w : words) ok = ok && PutWord(file, static_cast<uint32_t>(w));
            Qel_DPrintf(kDebug, "MOV_SaveGame() saved movie %d\n", m->id);
        }
    uint32_t files = HasTable() ? static_cast<uint32_t>(g_MovState->voiceFiles.size()) : 0;
    Qel_DPrintf(kDebug, "MOV_SaveGame() %d voice files\n", static_cast<int>(files));
    ok = ok && PutWord(file, files);
    for (uint32_t j = 0; ok && j < files; ++j) {
        ok = PutWord(file, static_cast<uint32_t>(g_MovState->voiceFiles[j]));
        Qel_DPrintf(kDebug, "MOV_SaveGame() saved voice file %d\n", g_MovState->voiceFiles[j]);
    }
    ok = ok && Qel_fwriteBlock(file, 1, 4, "/MOV") == 4;
    Qel_DPrintf(kDebug, "MOV_SaveGame() finished\n");
    return ok ? 1 : 0;
}

int MOV_LoadGame(QelFile* file) {
    if (!GetTag(file, "MOVI")) {
        Qel_ErrPrintf("MOV_LoadGame() Wrong MOVA cookie\n");
        return 0;
    }
    uint32_t n = 0;
    if (!GetWord(file, &n)) return 0;
    Qel_DPrintf(kDebug, "MOV_LoadGame() %d movies\n", static_cast<int>(n));
    // Movies and voice files are restored for the language now in use, not the one in use when
    // saving.
    const int32_t language = CurrentLanguage();
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t w[10];
        // All ten words are read even when they go unused, so the file position lands on the next
        // record.
        for (uint32_t& x : w)
            if (!GetWord(file, &x)) return 0;
        int32_t id = static_cast<int32_t>(w[0]);
        Qel_DPrintf(kDebug, "MOV_LoadGame() opening movie %d\n", id);
        // Without a movie table the records are still read, then skipped.
        if (!HasTable()) continue;
        // Ids 101 to 199 map to 100 plus the current language, so a saved 107 becomes 112 while
        // language 12 is current.
        if (id >= 101 && id <= 199) id = 100 + language;
        MovMovie* m = MOV_FindMovie(id);
        // Only a movie that is not yet open is opened, using its saved flags minus MOV_PLAYING.
        // Saved ranges, waiters and voice lines are not applied, so nothing resumes playing.
        if (!m) m = MOV_OpenMovieStream(id, w[5] & ~MOV_PLAYING);
        // A saved texture of 0 means the movie had no connection.
        if (m && w[6]) MOV_ConnectMovieToTexture(id, static_cast<int32_t>(w[6]));
    }
    uint32_t files = 0;
    if (!GetWord(file, &files)) return 0;
    Qel_DPrintf(kDebug, "MOV_LoadGame() %d voice files\n", static_cast<int>(files));
    for (uint32_t j = 0; j < files; ++j) {
        uint32_t saved = 0;
        if (!GetWord(file, &saved)) return 0;
        if (!HasTable()) continue;
        // Each saved entry loads the current language's voice file rather than the saved language.
        // If that fails and the language is not 44, file 44 is tried.
        if (MOV_LoadVoices(language)) {
            Qel_DPrintf(kDebug, "MOV_LoadGame() loaded voice file %d\n", language);
        } else if (language == 44) {
            Qel_ErrPrintf("MOV_LoadGame() failed loading voice file %d\n", language);
        } else {
            Qel_ErrPrintf("MOV_LoadGame() Can't find voiceinfo for language %d, trying default 44!\n", language);
            if (MOV_LoadVoices(44)) Qel_DPrintf(kDebug, "MOV_LoadGame() loaded default voice file 44\n");
            else Qel_ErrPrintf("MOV_LoadGame() can't load default voiceinfo file 44!\n");
        }
    }
    if (!GetTag(file, "/MOV")) {
        Qel_ErrPrintf("MOV_LoadGame() Wrong /MOV cookie\n");
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- engine calls

const char* const* MOV_GetCallNames() { return s_names; }

// Calls 0 to 3, 5 and 6 reply through Reply with the caller's module and the task id, then return
// 1. The play calls answer only when the movie stops, ends, fails, is freed or is replayed. The
// other calls answer at once through now.
int32_t MOV_SysCall(int32_t callerModule, SE_Task* task, int32_t call, int32_t argc, ScriptValue* args) {
    if (!task) return 0;
    auto arg = [&](int i) { return SE_ArgInt(args, argc, i); };
    auto now = [&](int32_t n) { return SE_AnswerInt(g_SEContext, task, n); };
    // The task id serves as the reply handle stored on a movie until it finishes.
    const int32_t handle = static_cast<int32_t>(task->id);
    // Numbers outside 0 to 13 answer 0 and log the script's current position.
    if (call < 0 || call >= 14) {
        const char* where = SE_GetCurrentDebugAddress();
        Qel_DPrintf(0, "MOV_SysCall (%s) : Undefined System Call %d\n", where ? where : "invalid address", call);
        return now(0);
    }
    // Without a movie table every call answers 0.
    if (!HasTable()) return now(0);
    switch (call) {
        case 0:
            Qel_DPrintf(kDebug, "MOV_LoadMovie(%d,%08x)\n", arg(0), static_cast<unsigned>(arg(1)));
            MOV_LoadMovie(callerModule, handle, arg(0), static_cast<uint32_t>(arg(1)));
            return 1;
        case 1:
            Qel_DPrintf(kDebug, "MOV_PlayMovie(%d)\n", arg(0));
            // Plays from 0 with no stop time and no loop.
            MOV_PlayMovieFrom(callerModule, handle, arg(0), 0, 0, 0, -1, -1, -1, 0);
            return 1;
        case 2: {
            Qel_DPrintf(kDebug, "MOV_FreeMovie(%d)\n", arg(0));
            MovMovie* m = MOV_FindMovie(arg(0));
            if (!m) {
                Qel_ErrPrintf("Failed freeing movie %d\n", arg(0));
                Reply(callerModule, handle, 0);
                return 1;
            }
            MOV_FreeMovie(m);
            Reply(callerModule, handle, 1);
            return 1;
        }
        case 3:
            Qel_DPrintf(kDebug, "MOV_StopMovie(%d)\n", arg(0));
            MOV_StopMovie(callerModule, handle, arg(0));
            return 1;
        case 4:
            Qel_DPrintf(kDebug, "MOV_ConnectMovieToTexture (%d, %d)\n", arg(0), arg(1));
            return now(MOV_ConnectMovieToTexture(arg(0), arg(1)));
        case 5:
            Qel_DPrintf(kDebug, "MOV_PlayMovieFrom(%d, %d/%d/%d -> %d/%d/%d)\n", arg(0), arg(1), arg(2), arg(3), arg(4),
                        arg(5), arg(6));
            MOV_PlayMovieFrom(callerModule, handle, arg(0), arg(1), arg(2), arg(3), arg(4), arg(5), arg(6), 0);
            return 1;
        case 6:
            Qel_DPrintf(kDebug, "MOV_PlayMovieVoice(%d,%d,%d,%d)\n", arg(0), arg(1), arg(2), arg(3));
            MOV_PlayMovieVoice(callerModule, handle, arg(0), arg(1), arg(2), arg(3));
            return 1;
        case 7: {
            Qel_DPrintf(kDebug, "MOV_SetRateMovie(%d, %d)\n", arg(0), arg(1));
            MovMovie* m = MOV_FindMovie(arg(0));
            // Streams flagged MOVIE_NO_POSITION refuse a rate change before the stream is asked.
            if (m && (m->flags & MOVIE_NO_POSITION)) {
                Qel_ErrPrintf("ERROR:Setting rate on NOPOS stream!\n");
                return now(0);
            }
            // The rate is given in hundred-thousandths: 100000 is 1.0 and 50000 is 0.5.
            if (!m || !g_MovStreamLink.setRate(&m->stream, arg(1) / 100000.0)) {
                Qel_ErrPrintf("Failed set rate movie %d\n", arg(0));
                return now(0);
            }
            return now(1);
        }
        case 8: {
            Qel_DPrintf(kDebug, "MOV_SetVolumeMovie(%d, %d)\n", arg(0), arg(1));
            MovMovie* m = MOV_FindMovie(arg(0));
            // Streams flagged MOVIE_NO_AUDIO refuse a volume change.
            if (!m || (m->flags & MOVIE_NO_AUDIO) ||
                !g_MovStreamLink.setVolume(static_cast<uint32_t>(arg(1)), &m->stream)) {
                Qel_ErrPrintf("Failed set volume movie %d\n", arg(0));
                return now(0);
            }
            return now(1);
        }
        case 9: return now(MOV_LoadVoices(arg(0)));
        // Freeing the voices always answers 0.
        case 10: MOV_FreeVoices(); return now(0);
        case 11: return now(MOV_GetVoiceStart(arg(0), arg(1), arg(2)));
        case 12: return now(MOV_GetVoiceLength(arg(0), arg(1), arg(2)));
        case 13: return now(MOV_GetVoiceStream(arg(0), arg(1)));
    }
    return now(0);
}
