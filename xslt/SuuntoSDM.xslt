<?xml version="1.0" encoding="UTF-8"?>
<!-- Suunto Dive Manager export: one dive per MSG element, written in our older form. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="commonTemplates.xsl"/>
  <xsl:output method="xml" encoding="ASCII" indent="yes"/>

  <xsl:template match="/">
    <dives>
      <program name="tolvenmark-import" version="1"/>
      <xsl:apply-templates select="//MSG"/>
    </dives>
  </xsl:template>

  <!-- Millibar to bar, "#.##"; nothing for an empty value. -->
  <xsl:template name="bar">
    <xsl:param name="mbar"/>
    <xsl:if test="string(number($mbar)) != 'NaN'">
      <xsl:value-of select="concat(format-number($mbar div 1000, '#.##'), ' bar')"/>
    </xsl:if>
  </xsl:template>

  <xsl:template name="duration">
    <xsl:param name="seconds"/>
    <xsl:call-template name="sec2time">
      <xsl:with-param name="timeSec" select="$seconds"/>
    </xsl:call-template>
    <xsl:text> min</xsl:text>
  </xsl:template>

  <xsl:template match="MSG">
    <xsl:variable name="seconds">
      <xsl:choose>
        <xsl:when test="normalize-space(DIVETIMESEC) != ''">
          <xsl:value-of select="number(DIVETIMESEC)"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="SAMPLECNT * SAMPLEINTERVAL"/>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <dive number="{DIVENUMBER}">
      <!-- The date first: the time is read into the day it names. -->
      <xsl:attribute name="date">
        <xsl:value-of select="concat(substring(DATE, 7, 4), '-', substring(DATE, 4, 2), '-', substring(DATE, 1, 2))"/>
      </xsl:attribute>
      <xsl:attribute name="time">
        <xsl:value-of select="TIME"/>
      </xsl:attribute>
      <xsl:if test="string(number($seconds)) != 'NaN'">
        <xsl:attribute name="duration">
          <xsl:call-template name="duration">
            <xsl:with-param name="seconds" select="$seconds"/>
          </xsl:call-template>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="SURFACETIME != '0' and string(number(SURFACETIME)) != 'NaN'">
        <xsl:attribute name="surfacetime">
          <xsl:call-template name="duration">
            <xsl:with-param name="seconds" select="SURFACETIME"/>
          </xsl:call-template>
        </xsl:attribute>
      </xsl:if>
      <depth>
        <xsl:if test="normalize-space(MAXDEPTH) != ''">
          <xsl:attribute name="max">
            <xsl:value-of select="concat(translate(MAXDEPTH, ',', '.'), ' m')"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="normalize-space(MEANDEPTH) != ''">
          <xsl:attribute name="mean">
            <xsl:value-of select="concat(translate(MEANDEPTH, ',', '.'), ' m')"/>
          </xsl:attribute>
        </xsl:if>
      </depth>
      <temperature>
        <xsl:if test="normalize-space(AIRTEMP) != ''">
          <xsl:attribute name="air">
            <xsl:value-of select="concat(AIRTEMP, ' C')"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="normalize-space(WATERTEMPMAXDEPTH) != ''">
          <xsl:attribute name="water">
            <xsl:value-of select="concat(WATERTEMPMAXDEPTH, ' C')"/>
          </xsl:attribute>
        </xsl:if>
      </temperature>
      <xsl:if test="DIVEMASTER != ''">
        <divemaster>
          <xsl:value-of select="DIVEMASTER"/>
        </divemaster>
      </xsl:if>
      <xsl:if test="PARTNER != ''">
        <buddy>
          <xsl:value-of select="PARTNER"/>
        </buddy>
      </xsl:if>
      <location>
        <xsl:choose>
          <xsl:when test="normalize-space(LOCATION) != ''">
            <xsl:value-of select="normalize-space(concat(LOCATION, ' ', SITE))"/>
          </xsl:when>
          <xsl:otherwise>
            <xsl:value-of select="SITE"/>
          </xsl:otherwise>
        </xsl:choose>
      </location>
      <xsl:if test="WEIGHT != ''">
        <weightsystem description="unknown" weight="{concat(translate(WEIGHT, ',', '.'), ' kg')}"/>
      </xsl:if>
      <notes>
        <xsl:value-of select="LOGNOTES"/>
        <xsl:if test="WEATHER != ''">
          <xsl:value-of select="concat('&#10;Weather: ', WEATHER)"/>
        </xsl:if>
        <xsl:if test="WATERVISIBILITYDESC != ''">
          <xsl:value-of select="concat('&#10;Visibility: ', WATERVISIBILITYDESC)"/>
        </xsl:if>
        <xsl:if test="BOATNAME != ''">
          <xsl:value-of select="concat('&#10;Boat name: ', BOATNAME)"/>
        </xsl:if>
      </notes>
      <xsl:call-template name="cylinder"/>
      <xsl:for-each select="GASCHANGE[MIXTIME != '0']">
        <event name="gaschange" value="{MIXVALUE}">
          <xsl:attribute name="time">
            <xsl:call-template name="duration">
              <xsl:with-param name="seconds" select="MIXTIME"/>
            </xsl:call-template>
          </xsl:attribute>
        </event>
      </xsl:for-each>
      <xsl:apply-templates select="SAMPLE"/>
    </dive>
  </xsl:template>

  <xsl:template name="cylinder">
    <cylinder description="{CYLINDERDESCRIPTION}">
      <xsl:attribute name="o2">
        <xsl:choose>
          <xsl:when test="O2PCT != ''">
            <xsl:value-of select="concat(O2PCT, '%')"/>
          </xsl:when>
          <xsl:otherwise>21.0%</xsl:otherwise>
        </xsl:choose>
      </xsl:attribute>
      <xsl:if test="HEPCT != ''">
        <xsl:attribute name="he">
          <xsl:value-of select="concat(HEPCT, '%')"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:choose>
        <xsl:when test="CYLINDERUNITS = '0'">
          <xsl:attribute name="size">
            <xsl:value-of select="concat(CYLINDERSIZE, ' l')"/>
          </xsl:attribute>
        </xsl:when>
        <!-- Free gas in cubic feet at the working pressure: its water capacity in litres. Without a
             working pressure there is nothing to divide by. -->
        <xsl:when test="number(CYLINDERWORKPRESSURE) &gt; 0 and string(number(CYLINDERSIZE)) != 'NaN'">
          <xsl:attribute name="size">
            <xsl:value-of select="concat(format-number(CYLINDERSIZE * 28.3168466 div (CYLINDERWORKPRESSURE div 1013.25), '0.000'), ' l')"/>
          </xsl:attribute>
        </xsl:when>
      </xsl:choose>
      <xsl:variable name="start">
        <xsl:call-template name="bar">
          <xsl:with-param name="mbar" select="CYLINDERSTARTPRESSURE"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:variable name="end">
        <xsl:call-template name="bar">
          <xsl:with-param name="mbar" select="CYLINDERENDPRESSURE"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:variable name="work">
        <xsl:call-template name="bar">
          <xsl:with-param name="mbar" select="CYLINDERWORKPRESSURE"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:if test="$start != ''">
        <xsl:attribute name="start">
          <xsl:value-of select="$start"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="$end != ''">
        <xsl:attribute name="end">
          <xsl:value-of select="$end"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="$work != '' and CYLINDERWORKPRESSURE != '0'">
        <xsl:attribute name="workpressure">
          <xsl:value-of select="$work"/>
        </xsl:attribute>
      </xsl:if>
    </cylinder>
  </xsl:template>

  <xsl:template match="SAMPLE">
    <xsl:variable name="time">
      <xsl:call-template name="duration">
        <xsl:with-param name="seconds" select="SAMPLETIME"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="BOOKMARK and substring-before(BOOKMARK, ':') = 'Heading'">
        <xsl:variable name="degrees" select="substring-after(BOOKMARK, ': ')"/>
        <event name="heading" time="{$time}">
          <xsl:attribute name="value">
            <xsl:choose>
              <xsl:when test="contains($degrees, '°')">
                <xsl:value-of select="substring-before($degrees, '°')"/>
              </xsl:when>
              <xsl:otherwise>
                <xsl:value-of select="$degrees"/>
              </xsl:otherwise>
            </xsl:choose>
          </xsl:attribute>
        </event>
      </xsl:when>
      <xsl:when test="BOOKMARK">
        <xsl:if test="BOOKMARK != 'Surface'">
          <event name="{BOOKMARK}" time="{$time}"/>
        </xsl:if>
      </xsl:when>
      <xsl:otherwise>
        <sample time="{$time}" depth="{concat(translate(DEPTH, ',', '.'), ' m')}">
          <xsl:if test="number(TEMPERATURE) &gt; 0">
            <xsl:attribute name="temp">
              <xsl:value-of select="concat(TEMPERATURE, ' C')"/>
            </xsl:attribute>
          </xsl:if>
          <xsl:if test="string(number(PRESSURE)) != 'NaN'">
            <xsl:attribute name="pressure">
              <xsl:value-of select="concat(PRESSURE div 1000, ' bar')"/>
            </xsl:attribute>
          </xsl:if>
        </sample>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
