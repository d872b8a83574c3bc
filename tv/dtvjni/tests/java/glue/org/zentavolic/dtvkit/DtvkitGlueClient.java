package org.zentavolic.dtvkit;

import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicLong;

/**
 * The glue class as the bridge's tests see it: the natives with their exact
 * signatures, and callbacks that record every call (name, arguments, thread
 * and, for a packet, a copy of the whole direct buffer). A test steers what a
 * callback does besides recording: throw, disconnect, destroy a PES filter.
 */
public class DtvkitGlueClient {
  static native void nativeConnectDtvkit(DtvkitGlueClient client, ByteBuffer buffer);
  static native void nativeDisconnectDtvkit();
  static native String nativeRequest(String command, String argument);
  static native void native_attachSubtitleCtl(int flag);
  static native void native_detachSubtitleCtl();
  static native void native_destroySubtitleCtl();
  static native boolean nativeIsdbtSupport();
  static native void native_openUserData();
  static native void native_closeUserData();
  static native void native_nativeSubtitleSeekReset();
  static native void native_setRegionId(int region);
  static native void native_enablePidListener(boolean enable);
  static native int native_createPesFilter(int pid);
  static native boolean native_destroyPesFilter(int pid);

  /** Loads the bridge; JNI_OnLoad finds this class through its loader. */
  public static String load(String path) {
    try {
      System.load(path);
      return "";
    } catch (Throwable t) {
      return t.getClass().getName() + ": " + t.getMessage();
    }
  }

  /** Whether the natives are bound (after a failed load they must not be). */
  public static String probe() {
    try {
      return "bound " + nativeIsdbtSupport();
    } catch (Throwable t) {
      return t.getClass().getName();
    }
  }

  private static final List<String> records = new ArrayList<>();
  /** A callback of this name throws after recording. */
  public static volatile String throwIn = "";
  /** A callback of this name disconnects after recording. */
  public static volatile String disconnectIn = "";
  /** "notifyPesFilterData" destroys the filter of its PID when set. */
  public static volatile boolean destroyFilterInCallback = false;

  /** While set, packets are only counted (the benchmark's light callback). */
  public static volatile boolean countOnly = false;
  private static final AtomicLong counted = new AtomicLong();

  public static long counted() {
    return counted.get();
  }

  private final ByteBuffer buffer;

  public DtvkitGlueClient(int capacity) {
    buffer = capacity >= 0 ? ByteBuffer.allocateDirect(capacity) : null;
  }

  public ByteBuffer buffer() {
    return buffer;
  }

  /** Fills the buffer with one byte, so that a test sees what the bridge zeroed. */
  public void fill(int value) {
    for (int i = 0; i < buffer.capacity(); ++i) buffer.put(i, (byte) value);
  }

  public static synchronized String[] takeRecords() {
    String[] out = records.toArray(new String[0]);
    records.clear();
    return out;
  }

  public static synchronized int recordCount() {
    return records.size();
  }

  /** Connects and disconnects `rounds` times from a Java thread of its own. */
  public static Thread churn(final int rounds, final int capacity) {
    Thread t =
        new Thread(
            () -> {
              for (int i = 0; i < rounds; ++i) {
                nativeConnectDtvkit(new DtvkitGlueClient(capacity), ByteBuffer.allocateDirect(capacity));
                nativeRequest("Dvb.churn", "[" + i + "]");
                nativeDisconnectDtvkit();
              }
            },
            "churn");
    t.start();
    return t;
  }

  private static String text(String s) {
    if (s == null) return "null";
    StringBuilder b = new StringBuilder("\"");
    for (int i = 0; i < s.length(); ++i) {
      char c = s.charAt(i);
      if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') b.append(c);
      else b.append(String.format("\\u%04x", (int) c));
    }
    return b.append('"').toString();
  }

  private static String ints(int[] a) {
    if (a == null) return "null";
    StringBuilder b = new StringBuilder("[");
    for (int i = 0; i < a.length; ++i) b.append(i == 0 ? "" : " ").append(Integer.toHexString(a[i]));
    return b.append(']').toString();
  }

  private static String hex(byte[] a) {
    if (a == null) return "null";
    StringBuilder b = new StringBuilder();
    for (byte x : a) b.append(String.format("%02x", x & 0xff));
    return b.toString();
  }

  private void record(String name, String args) {
    synchronized (DtvkitGlueClient.class) {
      records.add(name + "(" + args + ")@" + Thread.currentThread().getName());
    }
    if (disconnectIn.equals(name)) nativeDisconnectDtvkit();
    if (throwIn.equals(name)) throw new IllegalStateException("thrown by " + name);
  }

  void notifyDvbCallback(String event, String data, int value) {
    record("notifyDvbCallback", text(event) + "," + text(data) + "," + value);
  }

  void notifySubtitleCallback(int w, int h, int a, int b, int c, int value, int[] pixels) {
    record("notifySubtitleCallback", w + "," + h + "," + a + "," + b + "," + c + "," + value + "," + ints(pixels));
  }

  void notifySubtitleCallbackEx(int kind, int w, int h, int a, int b, int c, int value, int[] pixels) {
    record(
        "notifySubtitleCallbackEx",
        kind + "," + w + "," + h + "," + a + "," + b + "," + c + "," + value + "," + ints(pixels));
  }

  void notifyPidFilterData() {
    if (countOnly) {
      counted.incrementAndGet();
      return;
    }
    byte[] copy = null;
    if (buffer != null) {
      copy = new byte[buffer.capacity()];
      for (int i = 0; i < copy.length; ++i) copy[i] = buffer.get(i);
    }
    record("notifyPidFilterData", hex(copy));
  }

  void notifySubtitleCbCtlEx(int value) {
    record("notifySubtitleCbCtlEx", "" + value);
  }

  void notifyCCSubtitleCallbackEx(boolean present, String text, int kind) {
    record("notifyCCSubtitleCallbackEx", present + "," + text(text) + "," + kind);
  }

  void notifyMixVideoEventCallback(int event) {
    record("notifyMixVideoEventCallback", "" + event);
  }

  void notifyServerStateCallback(int state) {
    record("notifyServerStateCallback", "" + state);
  }

  void notifySectionFilterData(int pid, int length, byte[] data) {
    record("notifySectionFilterData", pid + "," + length + "," + hex(data));
  }

  void notifyPesFilterData(int pid, int length, byte[] data) {
    if (destroyFilterInCallback) native_destroyPesFilter(pid);
    record("notifyPesFilterData", pid + "," + length + "," + hex(data));
  }
}
