<?xml version="1.0" encoding="UTF-8"?>
<!-- Suunto DM4 XML export: one Dive. Its elements are matched by local name, so the export's
     namespace, another one or none all read alike. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:suunto="urn:tolvenmark:suunto" exclude-result-prefixes="suunto">
  <xsl:include href="commonTemplates.xsl"/>
  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>

  <xsl:template match="/">
    <xsl:variable name="dive" select="/*[local-name() = 'Dive']"/>
    <divelog program="tolvenmark-import" version="2">
      <settings>
        <divecomputerid deviceid="ffffffff" model="{$dive/*[local-name() = 'Source']}"
                        serial="{$dive/*[local-name() = 'SourceSerialNumber']}"/>
      </settings>
      <dives>
        <xsl:apply-templates select="$dive"/>
      </dives>
    </divelog>
  </xsl:template>

  <xsl:template name="minutes">
    <xsl:param name="seconds"/>
    <xsl:call-template name="sec2time">
      <xsl:with-param name="timeSec" select="$seconds"/>
    </xsl:call-template>
    <xsl:text> min</xsl:text>
  </xsl:template>

  <xsl:template match="*">
    <xsl:variable name="e" select="*"/>
    <!-- DM5 leaves DiveTime empty and gives the seconds in Duration. -->
    <xsl:variable name="diveTime" select="number($e[local-name() = 'DiveTime'])"/>
    <xsl:variable name="seconds">
      <xsl:choose>
        <xsl:when test="string($diveTime) != 'NaN' and $diveTime &gt; 0">
          <xsl:value-of select="$diveTime"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="number($e[local-name() = 'Duration'])"/>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <dive>
      <xsl:if test="string(number($seconds)) != 'NaN'">
        <xsl:attribute name="duration">
          <xsl:call-template name="minutes">
            <xsl:with-param name="seconds" select="$seconds"/>
          </xsl:call-template>
        </xsl:attribute>
      </xsl:if>
      <xsl:call-template name="datetime">
        <xsl:with-param name="value" select="normalize-space($e[local-name() = 'StartTime'])"/>
      </xsl:call-template>
      <xsl:if test="normalize-space($e[local-name() = 'Visibility']) != ''">
        <xsl:attribute name="visibility">
          <xsl:value-of select="normalize-space($e[local-name() = 'Visibility'])"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:for-each select="$e[local-name() = 'DiveMixtures']/*[local-name() = 'DiveMixture']">
        <xsl:variable name="m" select="*"/>
        <xsl:variable name="size" select="number($m[local-name() = 'Size'])"/>
        <xsl:variable name="startPressure" select="number($m[local-name() = 'StartPressure'])"/>
        <cylinder>
          <xsl:if test="$size &gt; 0">
            <xsl:attribute name="size">
              <xsl:value-of select="concat($size, ' l')"/>
            </xsl:attribute>
          </xsl:if>
          <xsl:if test="$startPressure &gt; 0">
            <xsl:attribute name="start">
              <xsl:value-of select="concat($startPressure, ' bar')"/>
            </xsl:attribute>
            <xsl:if test="string(number($m[local-name() = 'EndPressure'])) != 'NaN'">
              <xsl:attribute name="end">
                <xsl:value-of select="concat(number($m[local-name() = 'EndPressure']), ' bar')"/>
              </xsl:attribute>
            </xsl:if>
          </xsl:if>
          <xsl:if test="string(number($m[local-name() = 'Oxygen'])) != 'NaN'">
            <xsl:attribute name="o2">
              <xsl:value-of select="concat(number($m[local-name() = 'Oxygen']), '%')"/>
            </xsl:attribute>
          </xsl:if>
          <xsl:if test="string(number($m[local-name() = 'Helium'])) != 'NaN'">
            <xsl:attribute name="he">
              <xsl:value-of select="concat(number($m[local-name() = 'Helium']), '%')"/>
            </xsl:attribute>
          </xsl:if>
        </cylinder>
      </xsl:for-each>
      <xsl:if test="string(number($e[local-name() = 'Weight'])) != 'NaN'">
        <weightsystem description="unknown" weight="{concat(number($e[local-name() = 'Weight']), ' kg')}"/>
      </xsl:if>
      <xsl:if test="normalize-space($e[local-name() = 'Note']) != ''">
        <notes>
          <xsl:value-of select="$e[local-name() = 'Note']"/>
        </notes>
      </xsl:if>
      <divecomputer deviceid="ffffffff" model="{$e[local-name() = 'Source']}">
        <xsl:if test="string(number($e[local-name() = 'MaxDepth'])) != 'NaN'">
          <depth max="{concat(number($e[local-name() = 'MaxDepth']), ' m')}"/>
        </xsl:if>
        <temperature>
          <xsl:if test="string(number($e[local-name() = 'BottomTemperature'])) != 'NaN'">
            <xsl:attribute name="water">
              <xsl:value-of select="concat(number($e[local-name() = 'BottomTemperature']), ' C')"/>
            </xsl:attribute>
          </xsl:if>
          <xsl:if test="string(number($e[local-name() = 'StartTemperature'])) != 'NaN'">
            <xsl:attribute name="air">
              <xsl:value-of select="concat(number($e[local-name() = 'StartTemperature']), ' C')"/>
            </xsl:attribute>
          </xsl:if>
        </temperature>
        <xsl:for-each select="$e[local-name() = 'Marks']/*[local-name() = 'Mark']">
          <xsl:variable name="type" select="normalize-space(*[local-name() = 'Type'])"/>
          <xsl:variable name="at" select="number(*[local-name() = 'MarkTime'])"/>
          <xsl:if test="string($at) != 'NaN'">
            <event>
              <xsl:attribute name="time">
                <xsl:call-template name="minutes">
                  <xsl:with-param name="seconds" select="$at"/>
                </xsl:call-template>
              </xsl:attribute>
              <xsl:attribute name="name">
                <xsl:choose>
                  <xsl:when test="$type = '19'">surface</xsl:when>
                  <xsl:otherwise>
                    <xsl:value-of select="$type"/>
                  </xsl:otherwise>
                </xsl:choose>
              </xsl:attribute>
            </event>
          </xsl:if>
        </xsl:for-each>
        <!-- The samples of the blobs: DM5's records in SampleBlob, else DM4's one blob per value.
             Without the program's function (xsltproc) the dive has none. -->
        <xsl:if test="function-available('suunto:samples')">
          <!-- The samples fill the dive's Duration, as in the databases. -->
          <xsl:variable name="span">
            <xsl:choose>
              <xsl:when test="string(number($e[local-name() = 'Duration'])) != 'NaN'">
                <xsl:value-of select="number($e[local-name() = 'Duration'])"/>
              </xsl:when>
              <xsl:otherwise>
                <xsl:value-of select="$seconds"/>
              </xsl:otherwise>
            </xsl:choose>
          </xsl:variable>
          <xsl:copy-of select="suunto:samples(string($e[local-name() = 'SampleBlob']),
                                              string($e[local-name() = 'ProfileBlob']),
                                              string($e[local-name() = 'TemperatureBlob']),
                                              string($e[local-name() = 'PressureBlob']),
                                              number($e[local-name() = 'SampleInterval']),
                                              number($span),
                                              number($e[local-name() = 'MaxDepth']) * 1000,
                                              normalize-space($e[local-name() = 'StartTime']))"/>
        </xsl:if>
      </divecomputer>
      <sampleinterval>
        <xsl:value-of select="normalize-space($e[local-name() = 'SampleInterval'])"/>
      </sampleinterval>
      <blob profileblob="{$e[local-name() = 'ProfileBlob']}" temperatureblob="{$e[local-name() = 'TemperatureBlob']}"
            pressureblob="{$e[local-name() = 'PressureBlob']}"/>
    </dive>
  </xsl:template>
</xsl:stylesheet>
