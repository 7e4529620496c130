// The pages' one way to the native side. Only the popup page runs the metadata
// loop; the toast and the hover card read the record the popup published last.
(function () {
  'use strict';

  // Read once at load: without the host's page API the page cannot work, and
  // failing here keeps `radioVelkaroth` from existing half-built.
  const host = window.__RV_HOST__;
  const core = host.core;
  const events = host.event;
  if (typeof core.invoke !== 'function' || typeof events.listen !== 'function') {
    throw new TypeError('[Radio Velkaroth] host page API lacks invoke or listen');
  }

  function invoke(command, args) {
    return core.invoke(command, args);
  }

  // Returns at once; unsubscribing waits for the subscription to exist first,
  // so an early unsubscribe still removes the handler.
  function subscribe(channel, callback) {
    const pending = events.listen(channel, (event) => {
      callback(event ? event.payload : undefined);
    });
    return () => pending.then((unlisten) => unlisten());
  }

  // Looked up at each call: bridge.js loads before metadata.js publishes it.
  function metadataLoop() {
    const loop = typeof RVMetadata !== 'undefined' ? RVMetadata : undefined;
    return loop && typeof loop.refresh === 'function' ? loop : null;
  }

  const radioVelkaroth = {
    getConfig() {
      return invoke('get_config');
    },

    refreshMetadata() {
      const loop = metadataLoop();
      return loop ? loop.refresh() : invoke('get_metadata');
    },

    // Subscribes before asking, so an update that crosses the stored record
    // is not lost; both reach the callback in the order they arrive.
    onMetadataUpdate(callback) {
      const unsubscribe = subscribe('metadata:update', callback);
      invoke('get_metadata').then(
        (record) => {
          if (record) callback(record);
        },
        () => {
          // No stored record to start with; the subscription stays.
        },
      );
      return unsubscribe;
    },

    onPlayerToggle(callback) {
      return subscribe('player:toggle', callback);
    },

    // The platform arrives with get_config; nothing ever calls back here.
    onPlatform() {
      return () => {};
    },

    showPopup() {
      return invoke('show_popup');
    },

    // Only the playing flag crosses over; the native side rejects anything
    // that is not a boolean.
    setPlayerState(state) {
      return invoke('set_player_state', { isPlaying: Boolean(state && state.isPlaying) });
    },
  };

  window.radioVelkaroth = radioVelkaroth;
})();
