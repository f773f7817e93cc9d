<?xml version="1.0" encoding="UTF-8"?>
<!-- Dives sent by the dive log web service: one child of DIVELOGSDATA per dive, or one dive
     whose fields are the root's children. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="commonTemplates.xsl"/>
  <xsl:output method="xml" encoding="UTF-8" indent="yes" omit-xml-declaration="yes"/>

  <!-- Where the service keeps the pictures; a picture's path and name follow. -->
  <xsl:variable name="picture-address" select="'https://www.divelogs.de/userdata/pics/'"/>

  <xsl:template match="/DIVELOGSDATA">
    <divelog program="tolvenmark-import" version="2">
      <dives>
        <xsl:choose>
          <!-- A single-dive export has the dive's fields directly under the root. -->
          <xsl:when test="DATE | TIME | DIVETIMESEC | MAXDEPTH | SAMPLE">
            <xsl:call-template name="dive"/>
          </xsl:when>
          <xsl:otherwise>
            <xsl:apply-templates select="*"/>
          </xsl:otherwise>
        </xsl:choose>
      </dives>
    </divelog>
  </xsl:template>

  <xsl:template match="/*/*" name="dive">
    <dive>
      <xsl:if test="normalize-space(DIVELOGSDIVENUMBER) != ''">
        <xsl:attribute name="number">
          <xsl:value-of select="normalize-space(DIVELOGSDIVENUMBER)"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="normalize-space(DATE) != ''">
        <xsl:attribute name="date">
          <xsl:value-of select="normalize-space(DATE)"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="normalize-space(TIME) != ''">
        <xsl:attribute name="time">
          <xsl:value-of select="normalize-space(TIME)"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="number(DIVETIMESEC) &gt; 0">
        <xsl:attribute name="duration">
          <xsl:call-template name="sec2time">
            <xsl:with-param name="timeSec" select="number(DIVETIMESEC)"/>
          </xsl:call-template>
          <xsl:text> min</xsl:text>
        </xsl:attribute>
      </xsl:if>
      <xsl:variable name="lat" select="number(LAT)"/>
      <xsl:variable name="lng" select="number(LNG)"/>
      <xsl:if test="string($lat) != 'NaN' and string($lng) != 'NaN' and ($lat != 0 or $lng != 0)">
        <xsl:attribute name="gps">
          <xsl:value-of select="concat($lat, ' ', $lng)"/>
        </xsl:attribute>
      </xsl:if>

      <xsl:variable name="location" select="normalize-space(LOCATION)"/>
      <xsl:variable name="site" select="normalize-space(SITE)"/>
      <xsl:if test="$location != '' or $site != ''">
        <location>
          <xsl:value-of select="$location"/>
          <xsl:if test="$location != '' and $site != ''">
            <xsl:text> / </xsl:text>
          </xsl:if>
          <xsl:value-of select="$site"/>
        </location>
      </xsl:if>
      <xsl:if test="normalize-space(PARTNER) != ''">
        <buddy>
          <xsl:value-of select="normalize-space(PARTNER)"/>
        </buddy>
      </xsl:if>
      <xsl:if test="normalize-space(LOGNOTES) != ''">
        <notes>
          <xsl:value-of select="LOGNOTES"/>
        </notes>
      </xsl:if>
      <xsl:if test="number(WEIGHT) &gt; 0">
        <weightsystem description="unknown" weight="{concat(number(WEIGHT), ' kg')}"/>
      </xsl:if>

      <xsl:call-template name="cylinder"/>
      <xsl:for-each select="ADDITIONALTANKS/TANK">
        <xsl:call-template name="cylinder"/>
      </xsl:for-each>

      <xsl:for-each select="PICTURES/PICTURE[normalize-space(.) != '']">
        <picture filename="{concat($picture-address, normalize-space(@path), normalize-space(.))}"/>
      </xsl:for-each>

      <divecomputer>
        <xsl:variable name="max" select="number(MAXDEPTH)"/>
        <xsl:variable name="mean" select="number(MEANDEPTH)"/>
        <xsl:if test="string($max) != 'NaN' or string($mean) != 'NaN'">
          <depth>
            <xsl:if test="string($max) != 'NaN'">
              <xsl:attribute name="max">
                <xsl:value-of select="concat($max, ' m')"/>
              </xsl:attribute>
            </xsl:if>
            <xsl:if test="string($mean) != 'NaN'">
              <xsl:attribute name="mean">
                <xsl:value-of select="concat($mean, ' m')"/>
              </xsl:attribute>
            </xsl:if>
          </depth>
        </xsl:if>
        <xsl:variable name="air" select="number(AIRTEMP)"/>
        <xsl:variable name="water" select="number(WATERTEMPMAXDEPTH)"/>
        <xsl:if test="string($air) != 'NaN' or string($water) != 'NaN'">
          <temperature>
            <xsl:if test="string($air) != 'NaN'">
              <xsl:attribute name="air">
                <xsl:value-of select="concat($air, ' C')"/>
              </xsl:attribute>
            </xsl:if>
            <xsl:if test="string($water) != 'NaN'">
              <xsl:attribute name="water">
                <xsl:value-of select="concat($water, ' C')"/>
              </xsl:attribute>
            </xsl:if>
          </temperature>
        </xsl:if>
        <xsl:variable name="interval" select="number(SAMPLEINTERVAL)"/>
        <xsl:if test="$interval &gt; 0">
          <xsl:for-each select="SAMPLE/DEPTH[string(number(.)) != 'NaN']">
            <sample depth="{concat(number(.), ' m')}">
              <xsl:attribute name="time">
                <xsl:call-template name="sec2time">
                  <xsl:with-param name="timeSec" select="(position() - 1) * $interval"/>
                </xsl:call-template>
                <xsl:text> min</xsl:text>
              </xsl:attribute>
            </sample>
          </xsl:for-each>
        </xsl:if>
      </divecomputer>
    </dive>
  </xsl:template>

  <!-- The cylinder of a dive or of one of its additional tanks: the same element names. -->
  <xsl:template name="cylinder">
    <xsl:variable name="size" select="number(CYLINDERSIZE)"/>
    <xsl:variable name="double">
      <xsl:choose>
        <xsl:when test="number(DBLTANK) = 1">2</xsl:when>
        <xsl:otherwise>1</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <cylinder>
      <xsl:if test="$size &gt; 0">
        <xsl:attribute name="size">
          <xsl:value-of select="concat(format-number($size * $double, '#.##'), ' l')"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="number(WORKINGPRESSURE) &gt; 0">
        <xsl:attribute name="workpressure">
          <xsl:value-of select="concat(number(WORKINGPRESSURE), ' bar')"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="normalize-space(CYLINDERDESCRIPTION) != ''">
        <xsl:attribute name="description">
          <xsl:value-of select="normalize-space(CYLINDERDESCRIPTION)"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="number(O2PCT) &gt; 0">
        <xsl:attribute name="o2">
          <xsl:value-of select="concat(number(O2PCT), '%')"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="number(HEPCT) &gt; 0">
        <xsl:attribute name="he">
          <xsl:value-of select="concat(number(HEPCT), '%')"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="number(CYLINDERSTARTPRESSURE) &gt; 0">
        <xsl:attribute name="start">
          <xsl:value-of select="concat(number(CYLINDERSTARTPRESSURE), ' bar')"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="number(CYLINDERENDPRESSURE) &gt; 0">
        <xsl:attribute name="end">
          <xsl:value-of select="concat(number(CYLINDERENDPRESSURE), ' bar')"/>
        </xsl:attribute>
      </xsl:if>
    </cylinder>
  </xsl:template>

</xsl:stylesheet>
