package vostrel.acq;

/** Stand-in for the application's peer of one Y-file header record (native methods of acqbridge). */
public class YFile {
    static {
        System.loadLibrary("acqbridge");
    }

    /** Address of the native Y-file header record; 0 when none. */
    public int handle;

    /** A record with default values. */
    public YFile() {
        YFileConstructor();
    }

    /** The peer of a record made elsewhere (readYFileHeader of a reader or of RbfWrapper). */
    public YFile(int handle) {
        this.handle = handle;
    }

    public native void YFileConstructor();
    public native void dispose();

    public native String getStationName();
    public native void setStationName(String value);
    public native String getStationID();
    public native String getOrientation();
    public native void setOrientation(String value);
    public native String getNetworkID();
    public native void setNetworkID(String value);
    public native String getComments();
    public native void setComments(String value);
    public native String getSensorType();
    public native void setSensorType(String value);
    public native String getFormat();
    public native void setFormat(String value);
    public native String getSensitivityUnits();
    public native void setSensitivityUnits(String value);
    public native String getCalUnits();
    public native void setCalUnits(String value);
    public native String getResponseFile();
    public native void setResponseFile(String value);

    public native double getSensitivity();
    public native void setSensitivity(double value);
    public native double getSensitivityFreq();
    public native void setSensitivityFreq(double value);
    public native double getLatitude();
    public native void setLatitude(double value);
    public native double getLongitude();
    public native void setLongitude(double value);
    public native double getElevation();
    public native void setElevation(double value);
    public native double getDepth();
    public native void setDepth(double value);
    public native double getAzimuth();
    public native void setAzimuth(double value);
    public native double getDip();
    public native void setDip(double value);
}
