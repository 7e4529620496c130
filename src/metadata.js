// Now-playing loop of the popup page: polls the station's statistics and
// widget services, builds the now-playing record and hands it to the native
// side with set_metadata. Runs for the whole life of the (often hidden) popup.
(function () {
  'use strict';

  const hostApi = window.__RV_HOST__;

  // Station settings; the same values as native/manifest/station.json.
  const STREAM_HOST = 'stream.radiovelkaroth.pl';
  const STREAM_PORT = 11608;
  const WIDGET_HOST = 'widget.radiovelkaroth.pl';
  const WIDGET_HASH = 'e3b1d';
  const STATION_SITE = 'radiovelkaroth.pl';

  const STATION_NAME = 'Radio Velkaroth';
  const STATS_URL = `https://${STREAM_HOST}:${STREAM_PORT}/stats?sid=1&json=1`;
  // The widget service reads its parameters from the path: there is no "?".
  const WIDGET_URL =
    `https://${WIDGET_HOST}/widgets,customBox/index` +
    '&custom=true&widget=player&radio=705' +
    `&hash=${WIDGET_HASH}` +
    '&informationjson=true&coverjson=true&serverinfojson=true&greetingsLivejson=true';
  const COVER_URL = `https://${STATION_SITE}/wp-json/radio-velkaroth/v1/cover`;

  const BASE_POLL_MS = 15000;
  const REQUEST_TIMEOUT_MS = 9000;
  const COVER_TIMEOUT_MS = 12000;
  const MAX_POLL_MS = 60000;
  const MAX_BACKOFF_STEPS = 4;
  const COVER_CACHE_LIMIT = 30;
  // The services answer a few hundred bytes (statistics, cover lookup) to a few kilobytes
  // (widget, with its song history); a larger answer is refused before it reaches the page.
  const STATS_MAX_BYTES = 64 * 1024;
  const WIDGET_MAX_BYTES = 256 * 1024;
  const COVER_MAX_BYTES = 16 * 1024;
  // Far beyond any song line, show name or bitrate a station sends, and beyond what the tooltip
  // or the popup can show; longer texts are cut before they are repaired, stored and sent on.
  const MAX_TEXT_CHARS = 500;
  const MAX_COVER_URL_CHARS = 2048;
  const LOG_PREFIX = '[Radio Velkaroth]';

  let lastMetadata = null;
  let pollIntervalMs = BASE_POLL_MS;
  let consecutiveFailures = 0;
  let metadataTimer = null;
  let refreshInFlight = null;
  const coverCache = new Map();

  // ---- Polish title repair -------------------------------------------------
  // The playout software keeps only the low byte of each character, so Polish
  // letters arrive as control characters or ASCII look-alikes.

  const LOWER = 'a-ząćęłńóśźż';
  const UPPER = 'A-ZĄĆĘŁŃÓŚŹŻ';
  const LETTER = LOWER + UPPER;
  const LOWER_RE = new RegExp(`^[${LOWER}]$`, 'u');
  const LETTER_RE = new RegExp(`^[${LETTER}]$`, 'u');
  const WHITESPACE_RE = /^\p{White_Space}$/u;
  const TRIGGER_RE = /[\u0004-\u0007\u0018\u0019[|{BD]/;
  const CONTROL_LETTERS = {
    '\u0004': 'Ą',
    '\u0005': 'ą',
    '\u0006': 'Ć',
    '\u0007': 'ć',
    '\u0018': 'Ę',
    '\u0019': 'ę',
  };
  const POLISH_SIGN_RE = /cz|sz|rz|dz|[ąćęłńóśźżĄĆĘŁŃÓŚŹŻ]/;
  const POLISH_WORD_RE = /(?<![A-Za-z0-9_])(?:nie|się|jest|na|do|dla|bez|przez|od|po)(?![A-Za-z0-9_])/;
  const UPPER_RE = new RegExp(`^[${UPPER}]$`, 'u');
  const NAME_PREFIXES = new Set(['Mc', 'Mac', 'De', 'Di', 'Da', 'Du', 'La', 'Le']);

  const isLower = (ch) => ch !== undefined && LOWER_RE.test(ch);
  const isUpper = (ch) => ch !== undefined && UPPER_RE.test(ch);
  const isLetter = (ch) => ch !== undefined && LETTER_RE.test(ch);
  const isWhitespace = (ch) => ch !== undefined && WHITESPACE_RE.test(ch);

  // Every test of one step looks at the text as it stood when the step began.
  function replaceInContext(text, target, replacement, shouldReplace) {
    let out = '';
    for (let i = 0; i < text.length; i += 1) {
      out += text[i] === target && shouldReplace(text, i) ? replacement : text[i];
    }
    return out;
  }

  // "No closing character anywhere after it" is tested against the last one,
  // which keeps long lines from the network linear.
  function repairBrackets(text) {
    let out = replaceInContext(text, '|', 'ż', (s, i) => isLetter(s[i - 1]) || isLower(s[i + 1]));
    const lastBrace = out.lastIndexOf('}');
    out = replaceInContext(out, '{', 'Ż', (s, i) => isLower(s[i + 1]) && i > lastBrace);
    const lastBracket = out.lastIndexOf(']');
    return replaceInContext(out, '[', 'ś', (s, i) => {
      if (i < lastBracket) return false;
      if (isLetter(s[i - 1])) return true;
      return (i === 0 || isWhitespace(s[i - 1])) && isLower(s[i + 1]);
    });
  }

  function looksPolish(text) {
    const lower = text.toLowerCase();
    return POLISH_SIGN_RE.test(text) || POLISH_SIGN_RE.test(lower) || POLISH_WORD_RE.test(lower);
  }

  // A look-alike is a "B" or "D" right after a lower letter and not before an
  // upper-case one. Its word part runs from the start of its run of letters, or
  // from just behind the previous look-alike, up to it. One pass, no regular
  // expression backtracking over long runs of letters.
  function fixWord(segment, isArtistPart) {
    const chars = segment.split('');
    let from = 0;
    for (let j = 1; j < segment.length; j += 1) {
      const ch = segment[j];
      if (ch !== 'B' && ch !== 'D') continue;
      if (j <= from || !isLower(segment[j - 1]) || isUpper(segment[j + 1])) continue;
      let start = j - 1;
      while (start > from && isLetter(segment[start - 1])) start -= 1;
      const word = segment.slice(start, j);
      // The search goes on behind each look-alike, changed or not.
      from = j + 1;
      if (NAME_PREFIXES.has(word)) continue;
      // Capitalised words of the artist part are often stylised names.
      if (isArtistPart && isUpper(word[0])) continue;
      chars[j] = ch === 'B' ? 'ł' : 'ń';
    }
    return chars.join('');
  }

  function repairPolishTitle(value) {
    if (!value) return '';
    const text = String(value);
    if (!TRIGGER_RE.test(text)) return text;
    const restored = repairBrackets(text.replace(/[\u0004-\u0007\u0018\u0019]/g, (ch) => CONTROL_LETTERS[ch]));
    if (!looksPolish(restored)) return restored;
    const segments = restored.split(' - ');
    const hasArtist = segments.length >= 2;
    return segments.map((segment, index) => fixWord(segment, hasArtist && index === 0)).join(' - ');
  }

  // ---- Now-playing record --------------------------------------------------

  const asText = (value) => (value === undefined || value === null ? '' : String(value));

  // Cuts between code points: half a surrogate pair would make the record unreadable to the
  // native side's JSON reader.
  function boundedText(value, max = MAX_TEXT_CHARS) {
    const text = asText(value);
    if (text.length <= max) return text;
    const code = text.charCodeAt(max - 1);
    return text.slice(0, code >= 0xd800 && code <= 0xdbff ? max - 1 : max);
  }
  // A false-like line (0, false) is no line at all, as the repair would have it; cutting it
  // first would turn it into the text "0" or "false".
  const songLine = (value) => (value ? repairPolishTitle(boundedText(value)) : '');
  const firstPresent = (...values) => values.find((v) => v !== undefined && v !== null);
  const nowIso = () => new Date().toISOString();
  const coverKey = (song) => song.toLowerCase().trim();
  const messageOf = (err) => (err && err.message !== undefined ? err.message : err);

  function splitSongTitle(value) {
    const raw = asText(value).replace(/\s+/g, ' ').trim();
    if (!raw) return { artist: STATION_NAME, title: '', raw: '' };
    const parts = raw
      .split(' - ')
      .map((part) => part.trim())
      .filter(Boolean);
    if (parts.length < 2) return { artist: STATION_NAME, title: raw, raw };
    return { artist: parts[0], title: parts.slice(1).join(' - '), raw };
  }

  function normalizeCoverUrl(value) {
    const url = asText(value).trim().replace(/^http:/i, 'https:');
    // A cut address would name another picture; an absurdly long one is no cover.
    if (url.length > MAX_COVER_URL_CHARS || !/^https?:\/\//i.test(url)) return '';
    const lower = url.toLowerCase();
    if (lower.includes('/files/covers') || lower.includes('/nocover.') || lower.includes('cropped-radio-velkarot')) {
      return '';
    }
    // Ask for the 600 x 600 picture instead of the thumbnail.
    return url.replace(/\/\d+x\d+bb\./i, '/600x600bb.');
  }

  function pickHistoryCover(history, song) {
    if (!Array.isArray(history) || !song) return '';
    const wanted = song.toLowerCase();
    const entry = history.find((item) => songLine(item && item.title).toLowerCase() === wanted);
    return entry ? normalizeCoverUrl(entry.albumCover) : '';
  }

  // The show airs a short "Powerplay" block around these full hours.
  const POWERPLAY_HOURS = [6, 9, 12, 15, 18];

  function getCurrentShowName(nowReal) {
    const name = boundedText(nowReal && nowReal.name).trim();
    const dj = boundedText(nowReal && nowReal.djname).trim();
    const lowerName = name.toLowerCase();
    if (!name || lowerName === 'brak audycji' || dj.toLowerCase() === 'autopilot') return '';
    if (lowerName.includes('kącik pana drumleka') || lowerName.includes('kacik pana drumleka')) {
      const now = new Date();
      const minute = now.getHours() * 60 + now.getMinutes();
      if (POWERPLAY_HOURS.some((hour) => Math.abs(minute - hour * 60) <= 1)) return 'Powerplay';
    }
    return name;
  }

  function readWidget(widget) {
    const response = widget ? widget.response : undefined;
    const info = response ? response.informationjson : undefined;
    const real = info && info.getNowDataReal ? info.getNowDataReal.now : undefined;
    return {
      nowData: (info && (info.getNowData || info.getXML)) || {},
      nowReal: real || {},
      history: info ? info.songHistory : undefined,
      cover: response && response.coverjson ? response.coverjson.img_src : undefined,
    };
  }

  function buildMetadata(stats, widget) {
    const statsData = stats || {};
    const { nowData, nowReal, history, cover } = readWidget(widget);
    // The statistics change with the song on air; the widget lags behind.
    const songtitle = songLine(statsData.songtitle || nowData.songtitle);
    const { artist, title, raw } = splitSongTitle(songtitle);
    const widgetIsCurrent =
      songLine(nowData.songtitle).trim().toLowerCase() === songtitle.trim().toLowerCase();
    // The widget's own pictures still show the previous song after a change.
    const coverUrl =
      (widgetIsCurrent && normalizeCoverUrl(nowData.currentalbumcover)) ||
      (widgetIsCurrent && normalizeCoverUrl(cover)) ||
      pickHistoryCover(history, songtitle) ||
      '';
    const bitrate = nowData.bitrate || statsData.bitrate;
    const listeners = firstPresent(nowData.currentlisteners, statsData.currentlisteners);
    const status = firstPresent(nowData.streamstatus, statsData.streamstatus, 0);
    return {
      artist,
      bitrate: bitrate ? boundedText(bitrate) : '',
      coverUrl,
      displayLine: title ? `${title} - ${artist}` : STATION_NAME,
      listeners: listeners === undefined ? NaN : Number(listeners),
      online: Number(status) === 1,
      raw,
      showName: getCurrentShowName(nowReal),
      title,
      updatedAt: nowIso(),
    };
  }

  function createFallbackMetadata() {
    return {
      artist: STATION_NAME,
      bitrate: '',
      coverUrl: '',
      displayLine: STATION_NAME,
      listeners: null,
      online: false,
      raw: '',
      showName: '',
      title: '',
      updatedAt: nowIso(),
    };
  }

  // ---- Requests ------------------------------------------------------------

  // The losing request is cancelled: left to run on, it held a connection and
  // a slot of the host's client until its answer came, if it ever did. The
  // timer goes once the race is decided: left to fire, it woke the hidden page
  // seconds after every poll for nothing.
  function withTimeout(promise, ms, controller) {
    let timer = null;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => {
        reject(new Error('Request timed out'));
        controller.abort();
      }, ms);
    });
    return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
  }

  async function fetchText(url, maxBodyBytes, timeoutMs = REQUEST_TIMEOUT_MS) {
    const controller = new AbortController();
    const options = { method: 'GET', cache: 'no-store', maxBodyBytes, signal: controller.signal };
    const response = await withTimeout(hostApi.http.fetch(url, options), timeoutMs, controller);
    if (!response.ok) throw new Error(`Request failed: ${response.status}`);
    return response.text();
  }

  function parseJsonOrJsonp(text) {
    let body = asText(text).trim();
    if (!body) return null;
    if (body.startsWith('(') && body.endsWith(')')) body = body.slice(1, -1);
    return JSON.parse(body);
  }

  // ---- Covers from the station site ----------------------------------------

  async function fetchSiteCover(song) {
    try {
      const text = await fetchText(`${COVER_URL}?q=${encodeURIComponent(song)}`, COVER_MAX_BYTES, COVER_TIMEOUT_MS);
      const answer = JSON.parse(text);
      return answer && typeof answer.url === 'string' ? answer.url : '';
    } catch (err) {
      console.error(`${LOG_PREFIX} Cover lookup failed for`, song, messageOf(err));
      return null;
    }
  }

  function rememberCover(key, url) {
    coverCache.set(key, url);
    while (coverCache.size > COVER_CACHE_LIMIT) coverCache.delete(coverCache.keys().next().value);
  }

  async function getCoverForSong(song) {
    const key = coverKey(song);
    if (!key) return '';
    if (coverCache.has(key)) return coverCache.get(key);
    const found = await fetchSiteCover(song);
    // A failed lookup is not remembered, so the next poll of the song asks again.
    if (found === null) return '';
    rememberCover(key, found);
    return found;
  }

  async function completeCoverFromSite(record, statsSong) {
    const coverUrl = normalizeCoverUrl(await getCoverForSong(statsSong));
    // Only while nothing newer went out: a late picture must not revive an old record.
    if (coverUrl && lastMetadata === record) publish({ ...record, coverUrl, updatedAt: nowIso() });
  }

  function completeCover(record, statsSong) {
    if (record.coverUrl) return;
    if (lastMetadata && lastMetadata.raw === record.raw && lastMetadata.coverUrl) {
      record.coverUrl = lastMetadata.coverUrl;
      return;
    }
    record.coverUrl = normalizeCoverUrl(coverCache.get(coverKey(statsSong)));
  }

  // ---- The loop ------------------------------------------------------------

  function publish(record) {
    lastMetadata = record;
    try {
      Promise.resolve(hostApi.core.invoke('set_metadata', { metadata: record })).catch(() => {});
    } catch (_) {
      // Same as a rejected answer: the record stays the last one all the same.
    }
  }

  function payloadOf(result) {
    return result.status === 'fulfilled' && result.value ? result.value : null;
  }

  async function pollOnce() {
    const [stats, widget] = await Promise.allSettled([
      fetchText(STATS_URL, STATS_MAX_BYTES).then((text) => JSON.parse(text)),
      fetchText(WIDGET_URL, WIDGET_MAX_BYTES).then(parseJsonOrJsonp),
    ]);
    const statsPayload = payloadOf(stats);
    const widgetPayload = payloadOf(widget);
    if (!statsPayload && !widgetPayload) throw new Error('Metadata endpoints are unavailable');
    const record = buildMetadata(statsPayload, widgetPayload);
    const statsSong = songLine(statsPayload && statsPayload.songtitle);
    completeCover(record, statsSong);
    consecutiveFailures = 0;
    reschedule(BASE_POLL_MS);
    publish(record);
    if (statsSong && !record.coverUrl) {
      completeCoverFromSite(record, statsSong).catch((err) => {
        console.error(`${LOG_PREFIX} Cover lookup failed for`, statsSong, messageOf(err));
      });
    }
    return record;
  }

  function backoffMs(failures) {
    return Math.min(MAX_POLL_MS, BASE_POLL_MS * (1 + Math.min(failures, MAX_BACKOFF_STEPS)));
  }

  async function doRefresh() {
    try {
      return await pollOnce();
    } catch (error) {
      consecutiveFailures += 1;
      console.error(`${LOG_PREFIX} Metadata refresh failed:`, error);
      const failure = { ...(lastMetadata || createFallbackMetadata()), online: false, updatedAt: nowIso() };
      publish(failure);
      reschedule(backoffMs(consecutiveFailures));
      return failure;
    }
  }

  // Keeps a running timer when the period is unchanged, so polls started by
  // events or by the page do not shift its rhythm.
  function reschedule(period) {
    if (period === pollIntervalMs && metadataTimer !== null) return;
    pollIntervalMs = period;
    if (metadataTimer !== null) clearInterval(metadataTimer);
    metadataTimer = setInterval(refresh, period);
  }

  // Triggers that arrive while a poll runs join it instead of asking again.
  function refresh() {
    if (!refreshInFlight) {
      refreshInFlight = doRefresh().finally(() => {
        refreshInFlight = null;
      });
    }
    return refreshInFlight;
  }

  window.RVMetadata = { refresh, repairTitle: repairPolishTitle };

  Promise.resolve(hostApi.event.listen('metadata:refresh', () => refresh())).catch((err) => {
    console.error(`${LOG_PREFIX} Metadata refresh subscription failed:`, err);
  });

  // The page's start-up asks for the first record itself; the timer only
  // keeps it fresh afterwards.
  reschedule(BASE_POLL_MS);
})();
